# Sourced: plugging our USB camera (uvc_camera) into the guest's USB/IP virtual host controller and
# pulling it out again, for the test cases and the benchmark.

# The video nodes uvcvideo made for cameras behind the virtual host controller.
uvc_nodes() {
  for node in /sys/class/video4linux/video*; do
    case $(readlink -f "$node/device" 2>/dev/null) in *vhci_hcd*) basename "$node" ;; esac
  done
}

# plug NAME [OPTION...]: a camera with those options, until uvcvideo has made its capture and
# metadata nodes (NAME.nodes; empty if it never did). What the camera said goes to NAME.camera.
plug() {
  camera_name=$1
  shift
  uvc_camera "$@" >"/results/$camera_name.attach" 2>"/results/$camera_name.camera" &
  camera=$!
  waited=0
  until [ "$(uvc_nodes | wc -l)" -ge 2 ] || [ $waited -ge 150 ]; do usleep 100000; waited=$((waited + 1)); done
  for node in $(uvc_nodes); do echo "$node $(cat "/sys/class/video4linux/$node/name")"; done >"/results/$camera_name.nodes"
}

# unplug: the cable pulled (if the camera has not pulled it itself), and its nodes gone.
unplug() {
  kill $camera 2>/dev/null
  wait $camera
  waited=0
  until [ -z "$(uvc_nodes)" ] || [ $waited -ge 100 ]; do usleep 100000; waited=$((waited + 1)); done
}
