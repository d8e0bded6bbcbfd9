#!/usr/bin/env bash
# Third-party exercisers against a mounted vault (encrypted mode):
#  1. fio: random writes of unaligned sizes up to 2 MiB, each block checked with crc32c as it is
#     written; after an unmount and a new mount, a --verify_only pass reads every block again.
#  2. stress-ng's file-system stressors with --verify (hdd, seek, rename, dir, dentry, open) for a
#     bounded time; then a checksum of every file, a remount and a full read-back that must give
#     the same checksums.
#
#   tests/mount/exercisers.sh MOUNT_TOOL [SECONDS]
#
# MOUNT_TOOL is the tsn-vault-mount program. SECONDS bounds the stress-ng run (default: the
# environment's TSN_EXERCISE_SECONDS, else 5); the fio size grows with it. Exit status 77 means
# skipped: no usable FUSE, or fio or stress-ng missing (scripts/setup installs them).
set -euo pipefail

tool=${1:?usage: exercisers.sh MOUNT_TOOL [SECONDS]}
seconds=${2:-${TSN_EXERCISE_SECONDS:-5}}

for program in fio stress-ng fusermount3 sha256sum; do
  if ! command -v "$program" >/dev/null; then
    echo "skipped: $program is not installed"
    exit 77
  fi
done
if ! { exec 9<>/dev/fuse; } 2>/dev/null; then
  echo "skipped: /dev/fuse cannot be opened"
  exit 77
fi
exec 9>&-

work=$(mktemp -d)
backing=$work/backing
mnt=$work/mnt
mkdir -m 700 "$backing" "$mnt"
server=

mounted() { grep -q " $mnt " /proc/self/mountinfo; }

mount_vault() {
  "$tool" "$backing" "$mnt" &
  server=$!
  for _ in $(seq 1 500); do
    mounted && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.02
  done
  echo "FAIL: the vault did not mount"
  exit 1
}

unmount_vault() {
  kill -TERM "$server"
  local rc=0
  wait "$server" || rc=$?
  server=
  if [ "$rc" -ne 0 ] || mounted; then
    echo "FAIL: the vault did not stop cleanly (exit $rc)"
    exit 1
  fi
}

cleanup() {
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  mounted && fusermount3 -uz "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT

# ---- fio ----
fio_size=$((16 + 4 * seconds))m
# The volume has no fallocate: files get their size from ftruncate, so that the verify-only run
# finds them complete rather than laying them out again over the data.
fio_job=(--name=unaligned --directory="$mnt/fio" --rw=randwrite --size="$fio_size" --numjobs=2
         --bsrange=1k-2m --bs_unaligned=1 --ioengine=psync --randseed=20240611 --fallocate=truncate
         --verify=crc32c --verify_fatal=1 --verify_state_save=0 --group_reporting)
echo "== fio: random unaligned writes with verification ($fio_size per job)"
mount_vault
mkdir "$mnt/fio"
fio "${fio_job[@]}" --output="$work/fio-write.log" || { cat "$work/fio-write.log"; echo "FAIL: fio"; exit 1; }
grep -E "err=|WRITE:|READ:" "$work/fio-write.log"
unmount_vault

echo "== fio: verify only, after a remount"
mount_vault
fio "${fio_job[@]}" --verify_only --output="$work/fio-verify.log" || { cat "$work/fio-verify.log"; echo "FAIL: fio verify"; exit 1; }
grep -E "err=|READ:" "$work/fio-verify.log"

# ---- stress-ng ----
# hdd and seek work on files they unlinked while open. (Debian's stress-ng 0.15 has no sparsefile
# stressor.)
stressors=(--hdd 2 --hdd-bytes 8m --seek 2 --seek-size 8m --rename 2 --dir 2 --dentry 2 --open 2)
echo "== stress-ng: ${stressors[*]} with --verify for ${seconds}s"
mkdir "$mnt/stress"
stress-ng "${stressors[@]}" --verify --timeout "${seconds}s" --temp-path "$mnt/stress" --metrics-brief \
  >"$work/stress.log" 2>&1 || { cat "$work/stress.log"; echo "FAIL: stress-ng"; exit 1; }
grep -E "successful run|passed|failed|skipped" "$work/stress.log" || true

# A tree of our own beside what the exercisers left, then the checksums of everything.
mkdir -p "$mnt/tree/a/b"
head -c 3000000 /dev/urandom >"$mnt/tree/a/b/big"
printf 'small' >"$mnt/tree/a/small"
(cd "$mnt" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) >"$work/sums"
unmount_vault

echo "== remount and full read-back ($(wc -l <"$work/sums") files)"
mount_vault
if ! (cd "$mnt" && sha256sum --quiet -c "$work/sums"); then
  echo "FAIL: read-back after remount differs"
  exit 1
fi
(cd "$mnt" && find . -type f | sort) >"$work/files-after"
if ! diff <(sed -E 's/^[0-9a-f]+  //' "$work/sums") "$work/files-after" >/dev/null; then
  echo "FAIL: the remounted tree holds other files"
  exit 1
fi
unmount_vault

# Nothing readable in the backing folder: no plain name of ours there.
if find "$backing" | grep -q -E "/(fio|stress|tree|small|big)$"; then
  echo "FAIL: a plain name reached the backing folder"
  exit 1
fi
echo "PASS"
