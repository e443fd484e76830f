#!/bin/busybox sh
# The guest's first process for bench/guest: what one 640x480 picture costs on vivid (25 frames a
# second, settled from its first frame), cold and warm, beside the peers on the same camera. Each
# case's wall times, one a line in milliseconds, go to /results/CASE.ms; a failed run to CASE.failed.
. /guest-boot.sh
insmod /modules/vivid.ko n_devs=1 node_types=0x1
ifconfig lo 127.0.0.1 up
rounds=$(cat /rounds)

# timed CASE COMMAND...: one run of the command, timed; a run without a picture counts as failed.
timed() {
  name=$1
  shift
  rm -f /tmp/picture
  start=$(uptime_ms)
  "$@" >/tmp/picture 2>>"/results/$name.err"
  echo $(($(uptime_ms) - start)) >>"/results/$name.ms"
  [ "$(wc -c </tmp/picture)" -gt 1000 ] || echo failed >>"/results/$name.failed"
}
stillcam() { env -i QUERY_STRING=large TMPDIR=/tmp "$@" /stillcam; }
fswebcam_s5() { fswebcam -q -d /dev/video0 -r 640x480 -S 5 --no-banner --jpeg 85 -; }

# Interleaved, so that a slow moment of the host spreads over every case.
i=0
while [ $i -lt "$rounds" ]; do
  timed cold_skip_0 stillcam STILLCAM_SKIP_FRAMES=0
  timed cold_default stillcam
  timed fswebcam_s5 fswebcam_s5
  timed test_source stillcam STILLCAM_DEVICE=test
  # The request before it leaves the camera lingering; this one is answered from the warm camera.
  stillcam STILLCAM_LINGER=10 >/dev/null 2>&1
  timed warm_linger stillcam STILLCAM_LINGER=10
  # The next round starts cold: the lingering process goes, and the camera with it.
  killall stillcam 2>/dev/null
  usleep 300000
  i=$((i + 1))
done

# A streaming daemon: started once, the camera streaming all along; one snapshot through its HTTP
# endpoint costs what serving its newest frame does.
ustreamer --device=/dev/video0 --resolution=640x480 --host=127.0.0.1 --port=8080 >/results/ustreamer.log 2>&1 &
daemon=$!
waited=0
until wget -q -O /dev/null http://127.0.0.1:8080/snapshot 2>/dev/null || [ $waited -ge 100 ]; do
  usleep 100000
  waited=$((waited + 1))
done
i=0
while [ $i -lt "$rounds" ]; do
  timed ustreamer_snapshot wget -q -O - http://127.0.0.1:8080/snapshot
  i=$((i + 1))
done
kill $daemon
wait $daemon

touch /results/done
sync
poweroff -f
