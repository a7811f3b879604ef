#!/usr/bin/env bash
# The yardstick of bench_mountready: what the program does from its start to three mounts answering,
# done by hand with the server and rclone alone, one step after the other as fast as a script can:
# start the server, wait until it listens, ask for the admin token, write rclone's configuration,
# start the three mounts, wait until all three are in the mount table and answer. Each step is told
# on standard output as "step <seconds since the epoch> <what>". It then keeps everything running
# until SIGTERM, which ends the mounts (rclone unmounts) and then the server.
#
#   baseline.sh SKEIN RCLONE DATA_DIR PORT MOUNT_POINT...
set -u
skein=$1 rclone=$2 data=$3 port=$4
shift 4
mounts=("$@")
step() { echo "step $EPOCHREALTIME $*"; }
children=()
finish() {
  for ((i = ${#children[@]} - 1; i >= 0; i--)); do
    kill -TERM "${children[i]}" 2>/dev/null
    wait "${children[i]}" 2>/dev/null
  done
  exit 0
}
trap finish TERM INT

step start
"$skein" server --data="$data" --log-std >"$data/baseline-server.log" 2>&1 &
children+=($!)
step server started
until (: </dev/tcp/127.0.0.1/"$port") 2>/dev/null; do sleep 0.01; done
step server listening
said=$("$skein" admin token --data="$data" 2>&1 >/dev/null)
token=${said##*Admin token: }
token=${token%%$'\n'*}
step token read
conf="$data/baseline-mount.conf"
(umask 077 && printf '[skein]\n  type = webdav\n  url = http://127.0.0.1:%s/dav\n  vendor = other\n  bearer_token = %s' \
  "$port" "$token" >"$conf")
step config written
for m in "${mounts[@]}"; do
  "$rclone" mount skein:/ "$m" --config "$conf" --vfs-cache-mode off --timeout 2h --header Referer: \
    >"$m.baseline.log" 2>&1 &
  children+=($!)
  step rclone started "$m"
done
mounted() {
  local table line
  table=$(</proc/self/mountinfo)
  for m in "${mounts[@]}"; do
    [[ $table == *" $m "*fuse.rclone* ]] || return 1
    [ -d "$m/." ] || return 1
  done
}
until mounted; do sleep 0.01; done
step mounts ready
while :; do sleep 3600 & wait $!; done
