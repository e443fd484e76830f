# Sourced first by the guest's first process, whichever it is (guest-init.sh, or a benchmark's given
# by STILLCAM_GUEST_INIT): the busybox tools, the kernel's file systems, the modules but vivid (loaded
# with its options when the script wants it), the results share.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in $(cat /modules/order); do
  [ "$module" = vivid.ko ] || insmod "/modules/$module"
done
mount -t 9p -o trans=virtio,version=9p2000.L results /results || poweroff -f
touch /results/booted

# The time since boot in milliseconds, at the kernel's 10 ms resolution.
uptime_ms() { read -r up _ </proc/uptime; echo "${up%.*}${up#*.}0"; }
