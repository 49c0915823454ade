# Bob turns his Wi-Fi off for 40 s (his interface down: his program closes its stream with Alice, and the closing
# never reaches her) while both write. Within 10 s of its return the two are online and the chats delivered: Bob's
# new stream takes the place of the one Alice still holds, which would otherwise be kept, as the stream Alice
# dialled, until TCP's retransmission backoff found it dead half a minute later.
rig_pair
netns_exec 2 ip link set eth0 down
sleep 3
rig_cmd 2 sendChat "$a" "written to Alice with the Wi-Fi off"
rig_cmd 1 sendChat "$b" "written to Bob while his Wi-Fi was off"
sleep 37
netns_exec 2 ip link set eth0 up
up=$SECONDS
rig_wait_all_on 2 10
for me in 1 2; do
    rig_wait_sql "$me" "select count(*) from vesk_chats where peerfrom = '$(rig_node_id "$me")' and status <> 'sent'" 0 10
done
back=$((SECONDS - up))
echo "both online, the chats delivered ${back}s after the Wi-Fi came back"
[ "$back" -le 10 ] || rig_fail "the chats took ${back}s after the Wi-Fi came back"
