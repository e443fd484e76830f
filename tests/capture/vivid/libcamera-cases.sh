# libcamera's cases, sourced by guest-init.sh: stillcam through its libcamera plugin, on the kernel's
# vimc driver, whose nodes belong to a media pipeline as a Raspberry Pi camera's do.

# libcamera takes only devices that udev's database knows; the guest runs no udevd, so each node gets
# the entry udevd would have made ("I:" marks it initialised).
libcamera_udev_entries() {
  rm -rf /run/udev/data
  mkdir -p /run/udev/data
  for node in /dev/media* /dev/video* /dev/v4l-subdev*; do
    [ -c "$node" ] || continue
    set -- $(stat -c '%t %T' "$node")
    echo I:1 >"/run/udev/data/c$((0x$1)):$((0x$2))"
  done
}

libcamera_load_vimc() {
  insmod /modules/vimc.ko >>/results/vimc.insmod 2>&1
  libcamera_udev_entries
}

libcamera_unload_vimc() {
  rmmod vimc >>/results/vimc.insmod 2>&1
  rm -rf /run/udev/data
}

# Only vimc: no V4L2 node captures on its own, so the first camera is libcamera's.
libcamera_alone() {
  phase_start=$(uptime_ms)
  libcamera_load_vimc
  ls -l /dev/media* /dev/video* /dev/v4l-subdev* >/results/lc_devices 2>&1
  run lc_large "large"
  run lc_large_caption "large&timestamp"
  # The three sizes at once: each request starts libcamera anew, taking its turn on the media device.
  run lc_together1 "large" & run lc_together2 "medium" & run lc_together3 "" &
  wait
  run lc_unknown "large" "STILLCAM_DEVICE=libcamera:no such camera"
  run lc_unknown_verbose "large" "STILLCAM_DEVICE=libcamera:no such camera" STILLCAM_VERBOSE=1
  # Last: the sensor keeps its brightness until vimc is unloaded.
  run lc_controls "large" STILLCAM_CONTROLS=NoSuchControl=1,Brightness=1
  libcamera_unload_vimc
  printf %s $(($(uptime_ms) - phase_start)) >/results/lc_alone_phase.ms
}

# vivid and vimc: vivid's node is the first camera, and libcamera's is there when named.
libcamera_beside_vivid() {
  phase_start=$(uptime_ms)
  libcamera_load_vimc
  run lc_vivid_first "large"
  run lc_named "large" STILLCAM_DEVICE=libcamera
  libcamera_unload_vimc
  printf %s $(($(uptime_ms) - phase_start)) >/results/lc_beside_phase.ms
}
