#!/usr/bin/env bash
# Checks the Debian package as a user of a fresh Debian 12 meets it: builds
# it with a packager's plain configure (no test libraries), makes a minimal
# Debian 12 tree with debootstrap, installs the package there with apt
# (which brings in its dependencies), and runs the installed program through
# the whole exchange, a window check and the failure cases with the
# end-to-end tests, in a private Xvfb of this machine.
#
# Needs root and Debian's package mirror; not part of scripts/test.sh.
# Usage: scripts/deb_check.sh [TREE]   (default /tmp/vorendil-deb12)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tree=${1:-/tmp/vorendil-deb12}
scripts/setup.sh
command -v debootstrap >/dev/null || apt-get install -y -qq --no-install-recommends debootstrap

echo "=== the package, from a plain configure ==="
rm -rf build/package
cmake -S . -B build/package -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build build/package
(cd build/package && cpack -G DEB >/dev/null)
deb=$(ls build/package/vorendil_*_amd64.deb)
dpkg-deb -f "$deb" Depends
echo "=== lintian --pedantic ==="
lintian --pedantic --display-info "$deb" | tee build/package/lintian.txt
if grep -q '^[EW]: ' build/package/lintian.txt; then
  echo "lintian found errors or warnings" >&2
  exit 1
fi

echo "=== a fresh Debian 12 in $tree ==="
[ -x "$tree/bin/sh" ] || debootstrap --variant=minbase bookworm "$tree" http://deb.debian.org/debian >/dev/null
cp /etc/resolv.conf "$tree/etc/resolv.conf"
cp "$deb" "$tree/tmp/vorendil.deb"
mkdir -p "$tree/tmp/.X11-unix"
mount -t proc proc "$tree/proc"
mount --bind /dev "$tree/dev"
mount --bind /tmp/.X11-unix "$tree/tmp/.X11-unix"
trap 'umount "$tree/tmp/.X11-unix" "$tree/dev" "$tree/proc"' EXIT
before=$(chroot "$tree" dpkg-query -W | wc -l)
chroot "$tree" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/vorendil.deb' >/dev/null
after=$(chroot "$tree" dpkg-query -W | wc -l)
echo "installed with $((after - before)) packages it depends on ($before before)"

echo "=== the installed program, driven by the end-to-end tests ==="
wrapper=$(mktemp)
cat >"$wrapper" <<WRAP
#!/bin/sh
exec chroot "$tree" env DISPLAY="\$DISPLAY" HOME=/tmp MESA_SHADER_CACHE_DIR=/tmp/mesa /usr/bin/vorendil "\$@"
WRAP
chmod +x "$wrapper"
cmake --preset debug >/dev/null
cmake --build --preset debug --target e2e_program_tests
VORENDIL_E2E_PROGRAM=$wrapper "$root/build/debug/tests/e2e/e2e_program_tests" \
  --gtest_filter='dialogue.the_thirteen_line_exchange*:window.client_area*:no_display*:information*:no_gl*'
rm -f "$wrapper"
echo "The package installs and runs on a fresh Debian 12."
