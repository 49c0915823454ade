# A slow link (256 kbit/s, where one 1,000,000-byte packet takes half a minute, longer than a download may go
# without growing): the download is not given up while the packet is on its way, each packet crosses once (one
# asked again queues a copy behind the answer on the way), and the file ends bit-exact.
rig_pair
files="$(rig_folder 1)/files" got="$(rig_downloads 2)/clip.bin"
mkdir -p "$files"
rig_random_file "$files/clip.bin" 1
for i in 1 2; do
    netns_exec "$i" tc qdisc add dev eth0 root tbf rate 256kbit burst 32kb latency 300ms || rig_fail "tc failed"
done
rig_fetch 1 2 "$files/clip.bin"
rig_wait_sql 2 "select status from vesk_downloads where id = '$id'" downloaded 90
cmp -s "$files/clip.bin" "$got" || rig_fail "the received file differs"
served="$(rig_log 1 | grep -c '^serving')"
rig_expect "$served" 2 "packets served for a file of two"
