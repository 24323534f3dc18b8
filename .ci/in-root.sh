# shellcheck shell=bash
# Sourced by the stages that build in a fresh Debian root: how they run
# commands there.

# in_root ROOT PTS COMMAND...: runs COMMAND in ROOT as its unprivileged user
# uid 1000, with no network, only PATH and HOME set, and /proc; PTS "pts"
# gives it this machine's pseudo-terminals, "none" leaves /dev/pts empty.
# Each root is bound onto itself, so that its / is a mount point, which a
# root made inside it, and unshare --mount there, need.
in_root() {
  local root=$1 pts=$2
  shift 2
  # shellcheck disable=SC2016 # the script's $0 and $1 are its own arguments
  unshare --mount --net --fork -- sh -c '
    root=$0 pts=$1
    shift
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    if [ "$pts" = pts ]; then mount --bind /dev/pts "$root/dev/pts"; fi
    exec chroot --userspec=1000:1000 "$root" env -i PATH=/usr/bin:/bin HOME=/build "$@"' \
    "$root" "$pts" "$@"
}
# with_devices ROOT USERSPEC COMMAND...: runs COMMAND in ROOT as USERSPEC
# (uid:gid), with the network, this machine's /dev (its pseudo-terminals,
# and what sudo needs) and a /proc of ROOT's own, which end with it.
with_devices() {
  local root=$1 user=$2
  shift 2
  # shellcheck disable=SC2016 # the script's $0 and $1 are its own arguments
  unshare --mount --fork -- sh -c '
    root=$0 user=$1
    shift
    mount --bind "$root" "$root" && mount --rbind /dev "$root/dev" &&
      mount -t proc proc "$root/proc" &&
      exec chroot --userspec="$user" "$root" "$@"' "$root" "$user" "$@"
}
# as_root ROOT COMMAND...: runs COMMAND as root in ROOT, with the network;
# what it says goes to the terminal only when it fails.
as_root() {
  local root=$1
  shift
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@" \
    2>"$root.as-root.err" || {
    cat "$root.as-root.err" >&2
    return 1
  }
}

# build_in ROOT PTS DIR LOG WHAT COMMAND: runs the shell COMMAND in ROOT's
# folder DIR as in_root does, its output in LOG; when it fails, shows the end
# of LOG and says that WHAT failed.
build_in() {
  local root=$1 pts=$2 dir=$3 log=$4 what=$5
  in_root "$root" "$pts" sh -c "cd $dir && $6" >"$log" 2>&1 || {
    tail -n 60 "$log" >&2
    echo "$what failed" >&2
    return 1
  }
}
