# A camera kept warm (STILLCAM_LINGER) on vivid; sourced by guest-init.sh, which has run() and
# uptime_ms(). Every request of these cases shares one TMPDIR, as a web server's runs do.
LINGER_TMP=/tmp/linger
LINGER_SHARE=$LINGER_TMP/stillcam-share-0

# linger_run NAME QUERY [VARIABLE=VALUE...]: run() in the shared TMPDIR; NAME.launched is the moment
# (ms of uptime, the monotonic clock in a guest that never sleeps) just before the request started.
linger_run() {
  name=$1 query=$2
  shift 2
  mkdir -p "$LINGER_TMP"
  uptime_ms >"/results/$name.launched"
  start=$(uptime_ms)
  env -i "QUERY_STRING=$query" "TMPDIR=$LINGER_TMP" "$@" /stillcam >"/results/$name.out" 2>"/results/$name.err"
  echo $? >"/results/$name.status"
  printf %s $(($(uptime_ms) - start)) >"/results/$name.ms"
  ls -A "$LINGER_TMP" | grep -v '^stillcam-share-' >"/results/$name.left"
}
# The process number in the lingering note, or nothing.
lingering_pid() { sed -n 's/^process [0-9]*://p' "$LINGER_SHARE/lingering" 2>/dev/null; }
# NAME: whether the lingering process named in the note lives, as NAME.pid and NAME.alive.
linger_look() {
  pid=$(lingering_pid)
  printf %s "$pid" >"/results/$1.pid"
  if lives "$pid"; then echo alive >"/results/$1.alive"; else echo gone >"/results/$1.alive"; fi
}
# Whether process PID runs: a dead one stays a zombie until this shell, the guest's first process, reaps it.
lives() { [ -n "$1" ] && [ -r "/proc/$1/stat" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat")" != Z ]; }
# Waits up to 30 s for process PID to end.
linger_wait_gone() {
  waited=0
  while lives "$1" && [ $waited -lt 300 ]; do usleep 100000; waited=$((waited + 1)); done
}

# A window long enough for the next requests under a loaded emulator, ended early by another size.
WARM="STILLCAM_LINGER=8"
# What a run costs without a camera, the yardstick of a warm request.
run linger_test_source "large&timestamp" STILLCAM_DEVICE=test
linger_run linger_cold "large&timestamp" $WARM
linger_look linger_cold
# The picture changes now: only a frame taken after the change (so after the request started) is dark.
v4l2-ctl -d /dev/video0 -c brightness=40 >/results/linger_dark.ctl 2>&1
usleep 300000
linger_run linger_warm "large&timestamp" $WARM
linger_look linger_warm
cp -r "$LINGER_SHARE" /results/linger_share
v4l2-ctl -d /dev/video0 -c brightness=128 >/dev/null 2>&1
# Warm requests one after another, for their times; each keeps the window open.
for i in 1 2 3 4 5; do linger_run "linger_warm_$i" "large&timestamp" $WARM; done
# Another size stops the lingering process and is answered at its own size, by a run that lingers itself.
before=$(lingering_pid)
linger_run linger_other_size "medium" STILLCAM_LINGER=4
printf %s "$before" >/results/linger_other_size.before
linger_wait_gone "$before"  # it stops at once, but this shell sees it a little later
if lives "$before"; then echo alive; else echo gone; fi >/results/linger_other_size.before_alive
linger_look linger_other_size
# After the window: nothing lingers, and the camera is free for another program.
linger_wait_gone "$(lingering_pid)"
usleep 500000
linger_look linger_after
ls -A "$LINGER_TMP" >/results/linger_after.tmp 2>&1
ls -A "$LINGER_SHARE" >/results/linger_after.share 2>&1
v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=3 --stream-to=/dev/null >/results/linger_after.stream 2>&1
echo $? >>/results/linger_after.stream
# A lingering process killed outright loses nothing: the next request captures cold, and right.
linger_run linger_before_kill "large" $WARM
linger_look linger_before_kill
kill -KILL "$(lingering_pid)"
linger_wait_gone "$(lingering_pid)"
linger_run linger_after_kill "large" STILLCAM_LINGER=1
linger_look linger_after_kill
kill -TERM "$(lingering_pid)"
linger_wait_gone "$(lingering_pid)"
linger_run linger_after_term "large"
linger_look linger_after_term
