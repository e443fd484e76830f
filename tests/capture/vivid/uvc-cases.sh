# Sourced by guest-init.sh before vivid is loaded: our USB camera (uvc_camera) attached through the
# USB/IP virtual host controller and driven by uvcvideo, the first and only camera, so that every
# request here goes by the first-camera rule. Each camera ends unplugged and its nodes gone, so that
# vivid, loaded next, is /dev/video0 again.
. /uvc-camera.sh

# batch NAME QUERY [VARIABLE=VALUE...]: twelve requests at once, as a web server's runs share one TMPDIR.
batch() {
  name=$1 query=$2
  shift 2
  mkdir -p "/tmp/$name"
  requests=
  for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
    (
      env -i "QUERY_STRING=$query" "TMPDIR=/tmp/$name" "$@" /stillcam >"/results/$name.$i.out" 2>"/results/$name.$i.err"
      echo $? >"/results/$name.$i.status"
    ) &
    requests="$requests $!"
  done
  wait $requests  # not the camera
  ls -A "/tmp/$name" | grep -v '^stillcam-share-' >"/results/$name.left"
}

# A camera that offers YUYV and MJPEG: stillcam finds it by itself at every size.
plug uvc_camera
run uvc_large "large"
run uvc_medium "medium"
run uvc_small ""
[ -e /sanitized ] || batch uvc_batch "large&timestamp"
# Brightness set through the processing unit's requests, last: the camera keeps it.
run uvc_dark "large" STILLCAM_CONTROLS=brightness=40
run uvc_bright "large" STILLCAM_CONTROLS=brightness=200
# Unplugged while a program still holds its node open; another camera, MJPEG only, plugged in.
exec 3<"/dev/$(uvc_nodes | head -n 1)"
unplug
plug uvc_mjpeg --mjpeg-only
run uvc_mjpeg_large "large"
run uvc_mjpeg_medium "medium"
run uvc_mjpeg_small ""
exec 3<&-
unplug

# Frames cut short (the first and every second one) and flagged with the error bit (every third):
# only a whole one is served, right away or after the warm-up. Every frame cut: nothing to serve.
plug uvc_cut --mjpeg-only --cut-every 2 --error-every 3
run uvc_cut_flagged "large"
run uvc_cut_flagged_at_once "large" STILLCAM_SKIP_FRAMES=0
unplug
plug uvc_all_cut --mjpeg-only --cut-every 1
run uvc_all_cut "large" STILLCAM_VERBOSE=1
unplug
# A second before the first frame; a sensor that sends two frames and then nothing.
plug uvc_slow --slow-start
run uvc_slow_start "large"
unplug
plug uvc_stopped --stop-after 2
run uvc_stopped "large" STILLCAM_VERBOSE=1
unplug
# Pulled mid-stream (the connection dropped after the second frame) and as the stream starts (detached
# once the streaming alternate setting is chosen).
plug uvc_pulled --unplug-after 2 --unplug-by drop
run uvc_pulled_mid_stream "large" STILLCAM_VERBOSE=1
unplug
plug uvc_pulled_starting --unplug-after 0
run uvc_pulled_starting "large" STILLCAM_VERBOSE=1
unplug
# Pulled while twelve requests take turns on it (not sharing a picture), after 20 frames: in the
# third request's stream or so.
if [ ! -e /sanitized ]; then
  plug uvc_batch_pulled --unplug-after 20
  batch uvc_batch_pulled "large&timestamp" STILLCAM_SHARE=0
  unplug
fi
# Auto exposure that brightens from dark to settled over 1.5 s after each stream start.
plug uvc_ramp --exposure-ramp 1500
run uvc_ramp "large"
unplug
ls /dev/video* >/results/uvc.devices.after 2>&1
dmesg >/results/uvc.dmesg
