# Bob starts for the first time on a full disk: no table can be made, no key file written. Alice's chat waits at
# her side. Once space is freed Bob goes on without a restart: he makes his tables, takes Alice's chat, lists her
# and stores the key he was using, so that after his next start Alice finds the key she pinned, not a changed one.
rig_lan 2
rig_instance 1 Alice
rig_instance 2 Bob
a="$(rig_node_id 1)" b="$(rig_node_id 2)" data="$(rig_data 2)" share="$(rig_home 2)/.local/share"
# The disk holds the folders above Bob's data folder, which is still to be made: no room for a file or a folder.
# It must keep the room below which nothing from the network is written (100 MB) once freed.
rm -rf "${share:?}"/*
mount -t tmpfs -o size=120m,nr_inodes=64 vesk-e2e-full "$share" || rig_fail "could not mount a tmpfs on $share"
trap 'umount -l "$share" 2>/dev/null; rig_cleanup; netns_teardown' EXIT
mkdir "$share/junk"
cat /dev/zero >"$share/junk/filler" 2>/dev/null
for n in $(seq 64); do touch "$share/junk/$n" 2>/dev/null || break; done
rig_start 1
rig_start 2
rig_wait_sql 1 "select status from vesk_peers where id = '$b'" on
rig_wait_sql 1 "select length(identityKey) from vesk_peers where id = '$b'" 64
key="$(rig_sql 1 "select identityKey from vesk_peers where id = '$b'")"
rig_until 10 "Bob's user was not told" grep -q "Vesk cannot save anything" <(rig_log 2)
rig_cmd 1 sendChat "$b" "written while Bob's disk is full"
sleep 8
rig_expect_sql 1 "select status from vesk_chats where message = \"written while Bob's disk is full\"" unknown

rm -rf "$share/junk"
rig_wait_sql 2 "select count(*) from vesk_chats where message = \"written while Bob's disk is full\"" 1 40
rig_wait_sql 1 "select status from vesk_chats where message = \"written while Bob's disk is full\"" sent 20
rig_wait_sql 2 "select status from vesk_peers where id = '$a'" on 20
[ -s "$data/identity.key" ] || rig_fail "Bob's identity key was not stored once there was room"
rig_cmd 2 sendChat "$a" "Bob goes on"
rig_wait_sql 1 "select count(*) from vesk_chats where message = 'Bob goes on'" 1

rig_stop 2
rig_start 2
rig_wait_sql 1 "select status from vesk_peers where id = '$b'" on 40
rig_cmd 1 sendChat "$b" "after Bob's restart"
rig_wait_sql 2 "select count(*) from vesk_chats where message = \"after Bob's restart\"" 1
rig_expect_sql 1 "select identityKey || '|' || coalesce(pendingKey, '') from vesk_peers where id = '$b'" "$key|"
