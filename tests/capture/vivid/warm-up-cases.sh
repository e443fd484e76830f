# Sourced by guest-init.sh: the warm-up on vivid, whose picture is settled from its first frame. The
# frames each request dequeued are counted by the kernel's own trace event (v4l2:v4l2_dqbuf), so the
# check is on what the program did, not on how long it took.
tracing=/sys/kernel/tracing
mount -t tracefs tracefs $tracing 2>/dev/null
# dequeued NAME [VARIABLE=VALUE...]: one large request; the frames it took from vivid in NAME.dequeued.
dequeued() {
  name=$1
  shift
  echo 0 >$tracing/tracing_on
  echo >$tracing/trace
  echo 1 >$tracing/tracing_on
  run "$name" "large" "$@"
  echo 0 >$tracing/tracing_on
  grep -c 'v4l2_dqbuf:' $tracing/trace >"/results/$name.dequeued"
}
: >/results/warm_up.untraceable  # empty: the counts are there
if echo 1 >$tracing/events/v4l2/v4l2_dqbuf/enable 2>/dev/null; then
  dequeued warm_up_settled
  dequeued warm_up_none STILLCAM_SKIP_FRAMES=0
  dequeued warm_up_fixed STILLCAM_SKIP_FRAMES=2
  echo 0 >$tracing/events/v4l2/v4l2_dqbuf/enable
else
  echo "the kernel has no v4l2_dqbuf trace event" >/results/warm_up.untraceable
fi
