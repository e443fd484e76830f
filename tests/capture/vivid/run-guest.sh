#!/usr/bin/env bash
# Boots a small Linux guest under qemu with real V4L2 cameras: the kernel's vivid driver,
# v4l2loopback devices that our producer feeds the way USB webcams deliver frames, and uvcvideo
# driving our USB camera through the USB/IP virtual host controller. Runs stillcam in it as a web
# server would, and leaves what came back in RESULTS.
# With a libcamera plugin, libcamera and the kernel's vimc driver come too, and the plugin stands
# where the program looks for it.
#   run-guest.sh STILLCAM_BINARY LOOPBACK_PRODUCER UVC_CAMERA CACHE_FOLDER RESULTS_FOLDER [PLUGIN PLUGIN_INSTALLED]
# The kernel and the packages the loopback module is built from are downloaded once into
# CACHE_FOLDER, and the module is built there once. Exit status 77: qemu cannot boot a guest on this
# machine (the reason is on stderr); anything else non-zero is a failure, a missing tool or package
# and a module that does not build included (scripts/test installs what they need).
set -euo pipefail

BINARY=$(realpath "$1")
PRODUCER=$(realpath "$2")
UVC_CAMERA=$(realpath "$3")
CACHE=$(mkdir -p "$4" && realpath "$4")
RESULTS=$(mkdir -p "$5" && realpath "$5")
HERE=$(cd "$(dirname "$0")" && pwd)
PLUGIN=${6:+$(realpath "$6")}
PLUGIN_INSTALLED=${7:-}

skip() { echo "guest: SKIPPED: $*" >&2; exit 77; }
fail() { echo "guest: $*" >&2; exit 1; }

export PATH="$PATH:/usr/sbin:/sbin"  # depmod and modprobe, for a user whose PATH lacks them
for tool in qemu-system-x86_64 busybox depmod modprobe cpio apt-get apt-cache dpkg-deb ldd timeout v4l2-ctl \
  make gcc-12; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps/test lists it)"
done
# The guest has no C library of its own for busybox to use.
case $(ldd /bin/busybox 2>&1 || true) in
  *"not a dynamic"*) ;;
  *) fail "/bin/busybox is not the static build (busybox-static)" ;;
esac

# The kernel: the image Debian's linux-image-amd64 names, unpacked once with only what the guest needs.
prepare_kernel() {
  local package version deb tree
  # Every reader of a pipe here reads to its end: under pipefail, one that stops early can end the
  # writer with SIGPIPE, and that ends this script without a word.
  local query='/Depends: linux-image-[0-9]/ && !found {print $2; found = 1}'
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk "$query")
  if [ -z "$package" ]; then  # a fresh machine may have no package lists yet
    apt-get update -q >/dev/null 2>&1 || true
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk "$query")
  fi
  [ -n "$package" ] || fail "apt-cache does not know linux-image-amd64"
  version=${package#linux-image-}
  # The name says which folders the tree holds: a new list of folders unpacks the package again, and
  # the trees of older lists or kernels go.
  tree="$CACHE/kernel-$version-usb"
  if [ ! -f "$tree/.complete" ]; then
    rm -rf "$CACHE"/kernel-* "$CACHE"/download
    mkdir -p "$CACHE/download" "$tree"
    (cd "$CACHE/download" && apt-get download "$package" >&2) || fail "cannot download $package"
    deb=$(ls "$CACHE"/download/*.deb)
    local m="./lib/modules/$version"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tree" --wildcards \
      "./boot/vmlinuz-$version" "$m/modules.*" "$m/kernel/drivers/media" "$m/kernel/drivers/virtio" \
      "$m/kernel/drivers/usb" "$m/kernel/fs/9p" "$m/kernel/fs/netfs" "$m/kernel/fs/fscache" "$m/kernel/net/9p" \
      2>/dev/null ||
      dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tree" --wildcards \
        "./boot/vmlinuz-$version" "$m/modules.*" "$m/kernel/drivers/media" "$m/kernel/drivers/virtio" \
        "$m/kernel/drivers/usb" "$m/kernel/fs/9p" "$m/kernel/fs/netfs" "$m/kernel/net/9p"
    depmod -b "$tree" "$version"
    rm -rf "$CACHE/download"
    touch "$tree/.complete"
  fi
  KERNEL_TREE=$tree
  KERNEL_VERSION=$version
  KERNEL_PACKAGE=$package
}

# Packages of exactly that kernel's release unpacked into TREE (nothing is installed), its headers
# pointed at each other: out-of-tree modules are built against them.
#   unpack_kernel_packages TREE [PACKAGE...]
unpack_kernel_packages() {
  local tree=$1 release abi=${KERNEL_VERSION%-amd64}
  shift
  release=$(apt-cache policy "$KERNEL_PACKAGE" | awk '/Candidate:/ {print $2}')
  [ -n "$release" ] && [ "$release" != "(none)" ] || fail "apt-cache knows no version of $KERNEL_PACKAGE"
  rm -rf "$tree" && mkdir -p "$tree/download" "$tree/files"
  (cd "$tree/download" && apt-get download "linux-headers-$KERNEL_VERSION=$release" \
    "linux-headers-$abi-common=$release" "linux-kbuild-6.1=$release" "${@/%=RELEASE/=$release}" >&2) ||
    fail "cannot download the headers of $KERNEL_VERSION ($release) or $*"
  for deb in "$tree"/download/*.deb; do dpkg-deb -x "$deb" "$tree/files"; done
  rm -rf "$tree/download"
  KERNEL_HEADERS="$tree/files/usr/src/linux-headers-$KERNEL_VERSION"
  sed -i "s|^include /usr/src/|include $tree/files/usr/src/|" "$KERNEL_HEADERS/Makefile"
}

# A module built out of tree must load into the guest's kernel: the same vermagic as its own modules.
check_vermagic() {  # MODULE
  local ours theirs
  ours=$(modinfo -F vermagic "$1")
  theirs=$(modinfo -F vermagic "$(find "$KERNEL_TREE" -name videodev.ko -print -quit)")
  [ "$ours" = "$theirs" ] || fail "$(basename "$1") has vermagic '$ours', the kernel's modules '$theirs'"
}

# v4l2loopback: Debian ships its source for dkms.
prepare_loopback_module() {
  local built="$CACHE/v4l2loopback-$KERNEL_VERSION"
  if [ ! -f "$built/.complete" ]; then
    rm -rf "$built" && mkdir -p "$built"
    unpack_kernel_packages "$built/tree" v4l2loopback-dkms
    local source
    source=$(ls -d "$built"/tree/files/usr/src/v4l2loopback-*)
    make -C "$KERNEL_HEADERS" M="$source" modules >"$built/build.log" 2>&1 ||
      { tail -n 30 "$built/build.log" >&2; fail "v4l2loopback does not build against $KERNEL_VERSION"; }
    cp "$source/v4l2loopback.ko" "$built/v4l2loopback.ko"
    rm -rf "$built/tree"
    touch "$built/.complete"
  fi
  LOOPBACK_MODULE="$built/v4l2loopback.ko"
}

# vimc, the kernel's virtual media-controller camera, which Debian's kernel leaves out: built from the
# kernel's own source of that release. Its symbol versions come from the headers' Module.symvers.
prepare_vimc_module() {
  local built="$CACHE/vimc-$KERNEL_VERSION"
  if [ ! -f "$built/.complete" ]; then
    rm -rf "$built" && mkdir -p "$built"
    unpack_kernel_packages "$built/tree" linux-source-6.1=RELEASE
    local source="$built/tree/vimc"
    mkdir -p "$source"
    tar -xJf "$built"/tree/files/usr/src/linux-source-6.1.tar.xz -C "$source" --strip-components=5 \
      linux-source-6.1/drivers/media/test-drivers/vimc
    make -C "$KERNEL_HEADERS" M="$source" CONFIG_VIDEO_VIMC=m modules >"$built/build.log" 2>&1 ||
      { tail -n 30 "$built/build.log" >&2; fail "vimc does not build against $KERNEL_VERSION"; }
    if grep 'WARNING: modpost' "$built/build.log" >&2; then fail "vimc: symbols the kernel does not offer"; fi
    cp "$source/vimc.ko" "$built/vimc.ko"
    rm -rf "$built/tree"
    touch "$built/.complete"
  fi
  VIMC_MODULE="$built/vimc.ko"
  check_vermagic "$VIMC_MODULE"
}

# libcamera's IPA modules (vimc's pipeline needs its own), their signatures and data, unpacked once.
prepare_libcamera_ipa() {
  local unpacked="$CACHE/libcamera-ipa"
  if [ ! -f "$unpacked/.complete" ]; then
    rm -rf "$unpacked" && mkdir -p "$unpacked/download"
    (cd "$unpacked/download" && apt-get download libcamera-ipa >&2) || fail "cannot download libcamera-ipa"
    dpkg-deb -x "$unpacked"/download/*.deb "$unpacked"
    rm -rf "$unpacked/download"
    touch "$unpacked/.complete"
  fi
  LIBCAMERA_IPA=$unpacked
}

prepare_kernel
prepare_loopback_module
check_vermagic "$LOOPBACK_MODULE"
if [ -n "$PLUGIN" ]; then
  prepare_vimc_module
  prepare_libcamera_ipa
fi

# The initramfs: busybox, the modules, stillcam and v4l2-ctl with their libraries, the caption fonts.
ROOT=$(mktemp -d "$CACHE/initramfs.XXXXXX")
trap 'rm -rf "$ROOT"' EXIT
mkdir -p "$ROOT"/{bin,dev,proc,sys,tmp,results,modules}
cp /bin/busybox "$ROOT/bin/busybox"
MODULE_DIR="$KERNEL_TREE/lib/modules/$KERNEL_VERSION"
vimc_needs=
if [ -n "$PLUGIN" ]; then vimc_needs=$(modinfo -F depends "$VIMC_MODULE" | tr , ' '); fi
for module in virtio_pci 9pnet_virtio 9p vivid vhci-hcd uvcvideo $vimc_needs; do
  modprobe -d "$KERNEL_TREE" -S "$KERNEL_VERSION" --show-depends "$module" | awk '$1 == "insmod" {print $2}'
done | awk '!seen[$0]++' | while read -r ko; do
  name=$(basename "$ko")
  cp "$ko" "$ROOT/modules/$name"
  echo "$name" >>"$ROOT/modules/order"
done
for module in vivid vhci-hcd uvcvideo; do
  grep -q "^$module.ko$" "$ROOT/modules/order" || fail "$module.ko is missing from $MODULE_DIR"
done
# v4l2loopback needs only what vivid already brought (videodev); loaded by the guest with its options.
cp "$LOOPBACK_MODULE" "$ROOT/modules/v4l2loopback.ko"
cp "$PRODUCER" "$ROOT/bin/loopback_producer"
cp "$UVC_CAMERA" "$ROOT/bin/uvc_camera"

copy_with_libraries() {  # PROGRAM DESTINATION
  mkdir -p "$ROOT/$(dirname "$2")"
  cp "$1" "$ROOT/$2"
  ldd "$1" | grep -o '/[^ ]*' | while read -r library; do
    mkdir -p "$ROOT$(dirname "$library")"
    cp -L "$library" "$ROOT$library"
  done
}
copy_with_libraries "$BINARY" stillcam
# libv4l2, which stillcam loads when it opens a camera, with the libraries it brings.
LIBV4L2=$(ldconfig -p | awk '$1 == "libv4l2.so.0" && /x86-64/ && !found {print $NF; found = 1}')
[ -n "$LIBV4L2" ] || fail "libv4l2.so.0 is not installed (libv4l-0)"
mkdir -p "$ROOT$(dirname "$LIBV4L2")"
copy_with_libraries "$LIBV4L2" "${LIBV4L2#/}"
# A sanitized build runs several times slower under TCG: the guest leaves out its load batches.
if [[ $(ldd "$BINARY") == *libasan* ]]; then touch "$ROOT/sanitized"; fi
copy_with_libraries "$(command -v v4l2-ctl)" bin/v4l2-ctl
for font in /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf; do
  mkdir -p "$ROOT$(dirname "$font")"
  cp "$font" "$ROOT$font"
done
if [ -n "$PLUGIN" ]; then
  # Loaded by the guest itself, after the modules it needs.
  cp "$VIMC_MODULE" "$ROOT/modules/vimc.ko"
  copy_with_libraries "$PLUGIN" "${PLUGIN_INSTALLED#/}"
  libdir=usr/lib/x86_64-linux-gnu
  mkdir -p "$ROOT/$libdir/libcamera" "$ROOT/usr/share/libcamera/ipa"
  for file in ipa_vimc.so vimc_ipa_proxy; do
    copy_with_libraries "$LIBCAMERA_IPA/$libdir/libcamera/$file" "$libdir/libcamera/$file"
  done
  # Signed modules run inside the program; without it libcamera would isolate them in the proxy.
  cp "$LIBCAMERA_IPA/$libdir/libcamera/ipa_vimc.so.sign" "$ROOT/$libdir/libcamera/"
  cp -r "$LIBCAMERA_IPA/usr/share/libcamera/ipa/vimc" "$ROOT/usr/share/libcamera/ipa/"
  cp "$HERE/libcamera-cases.sh" "$ROOT/libcamera-cases.sh"
fi
# STILLCAM_GUEST_INIT: another first process, a benchmark's; STILLCAM_GUEST_PROGRAMS: programs it
# runs besides these, copied with their libraries into /bin.
cp "${STILLCAM_GUEST_INIT:-$HERE/guest-init.sh}" "$ROOT/init"
cp "$HERE/guest-boot.sh" "$HERE/uvc-cases.sh" "$HERE/uvc-camera.sh" "$HERE/warm-up-cases.sh" "$HERE/linger-cases.sh" \
  "$ROOT/"
for program in ${STILLCAM_GUEST_PROGRAMS:-}; do copy_with_libraries "$program" "bin/$(basename "$program")"; done
chmod +x "$ROOT/init"
(cd "$ROOT" && find . | cpio -o -H newc --quiet) >"$ROOT.cpio"
trap 'rm -rf "$ROOT" "$ROOT.cpio"' EXIT

rm -rf "${RESULTS:?}"/*
set +e
timeout 300 qemu-system-x86_64 -accel tcg -cpu max -m 512 -nographic -no-reboot -nic none \
  -kernel "$KERNEL_TREE/boot/vmlinuz-$KERNEL_VERSION" -initrd "$ROOT.cpio" \
  -append 'console=ttyS0 quiet panic=-1' \
  -virtfs "local,path=$RESULTS,mount_tag=results,security_model=none" >"$CACHE/console.log" 2>&1
status=$?
set -e
if [ ! -e "$RESULTS/booted" ]; then
  tail -n 20 "$CACHE/console.log" >&2
  # qemu itself failing (no TCG, no memory, a firmware missing) is this machine's limit; a guest
  # that ran but never reached its share, or hung, is a fault of ours.
  case $status in
    0) echo "guest: the guest ended before it mounted the results share" >&2; exit 1 ;;
    124) echo "guest: timed out before it mounted the results share" >&2; exit 1 ;;
    *) skip "qemu could not boot the guest (status $status; console above)" ;;
  esac
fi
cp "$CACHE/console.log" "$RESULTS/console.log"
[ -e "$RESULTS/done" ] || { echo "guest: stopped before it finished (status $status)" >&2; exit 1; }
