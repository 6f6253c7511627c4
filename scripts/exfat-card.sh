#!/usr/bin/env bash
# A memory card for the tests: a small exFAT image (a file system that ignores case, as
# camera cards and USB sticks have) mounted through exfat-fuse. Needs root.
#   scripts/exfat-card.sh mount DIR     makes DIR.img and mounts it on DIR
#   scripts/exfat-card.sh unmount DIR   unmounts it and removes the image
set -euo pipefail
action=${1:?mount or unmount}
dir=${2:?the folder to mount on}
image="$dir.img"

case "$action" in
mount)
    for tool in mkfs.exfat mount.exfat-fuse losetup; do
        command -v "$tool" >/dev/null || { echo "exfat-card: $tool is missing" >&2; exit 1; }
    done
    mkdir -p "$dir"
    truncate -s 256M "$image"
    mkfs.exfat -q "$image" >/dev/null 2>&1 || mkfs.exfat "$image" >/dev/null
    # exfat-fuse takes a block device, not a file.
    device=$(losetup --find --show "$image")
    if ! mount.exfat-fuse -o allow_other "$device" "$dir" >/dev/null 2>&1; then
        losetup -d "$device"
        rm -f "$image"
        echo "exfat-card: exfat-fuse could not mount $device (no /dev/fuse?)" >&2
        exit 1
    fi
    ;;
unmount)
    umount "$dir" 2>/dev/null || fusermount -u "$dir" 2>/dev/null || true
    for device in $(losetup -j "$image" -O NAME -n 2>/dev/null); do
        losetup -d "$device" || true
    done
    rm -f "$image"
    rmdir "$dir" 2>/dev/null || true
    ;;
*)
    echo "exfat-card: mount or unmount, not $action" >&2
    exit 2
    ;;
esac
