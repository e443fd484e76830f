#!/bin/busybox sh
# The first process of bench/uvc-guest's qemu guest: our USB camera through uvcvideo, its frame rate
# with nothing else running, then cold requests of stillcam and of fswebcam in turn.
. /guest-boot.sh
. /uvc-camera.sh

plug camera
# 150 frames at 640x480 in each format; the camera writes the rate it delivered to camera.camera.
for format in YUYV MJPG; do
  v4l2-ctl -d /dev/video0 --set-fmt-video=width=640,height=480,pixelformat=$format --set-parm=30 \
    --stream-mmap=4 --stream-count=150 --stream-to=/dev/null >>/results/stream.log 2>&1
done
# Cold requests, each opening the camera, starting its stream, passing over 5 frames, taking one.
rounds=${ROUNDS:-10}
i=0
while [ $i -lt "$rounds" ]; do
  i=$((i + 1))
  start=$(uptime_ms)
  env -i QUERY_STRING=large TMPDIR=/tmp /stillcam >/tmp/stillcam.out 2>>/results/stillcam.err
  echo $(($(uptime_ms) - start)) >>/results/stillcam.ms
  start=$(uptime_ms)
  fswebcam -q -d /dev/video0 -p YUYV -r 640x480 -S 5 --jpeg 85 --no-banner /tmp/fswebcam.jpg 2>>/results/fswebcam.err
  echo $(($(uptime_ms) - start)) >>/results/fswebcam.ms
done
ls -l /tmp/stillcam.out /tmp/fswebcam.jpg >/results/outputs 2>&1
unplug
touch /results/done
sync
poweroff -f
