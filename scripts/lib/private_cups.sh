# A CUPS scheduler of the demo's own, with a PDF printer (the cups-pdf backend writes ~/PDF of the job's
# user). Sourced by scripts/run. cups-pdf runs only under a scheduler started as root.
#
#   start_private_cups DIR NAME   starts cupsd on a free loopback port with its files in DIR, adds the
#                                 printer NAME and exports CUPS_SERVER; sets private_cups_pid
#   stop_private_cups             stops it

private_cups_pid=

start_private_cups() {
    local dir=$1 name=$2 port
    [ -x /usr/sbin/cupsd ] || return 1
    mkdir -p "$dir"/{conf,spool,cache,state,log,tmp}
    # The filters run as the scheduler's unprivileged user.
    chmod 755 "$dir" "$dir/spool"
    chmod 1777 "$dir/tmp"
    # A port nothing answers on.
    for _ in $(seq 1 50); do
        port=$((RANDOM % 20000 + 30000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    done
    cat >"$dir/cupsd.conf" <<CONF
Listen 127.0.0.1:$port
LogLevel warn
DefaultAuthType None
WebInterface No
Browsing No
<Location />
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
    # No User or Group: as root, cupsd refuses to be told to run its files as root.
    cat >"$dir/cups-files.conf" <<CONF
ServerRoot $dir/conf
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
ServerBin /usr/lib/cups
DataDir /usr/share/cups
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
CONF
    /usr/sbin/cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" &
    private_cups_pid=$!
    for _ in $(seq 1 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
        sleep 0.1
    done
    /usr/sbin/lpadmin -h "127.0.0.1:$port" -p "$name" -E -v cups-pdf:/ \
        -P /usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd 2>/dev/null || { stop_private_cups; return 1; }
    export CUPS_SERVER="127.0.0.1:$port"
}

stop_private_cups() {
    if [ -n "$private_cups_pid" ] && kill -0 "$private_cups_pid" 2>/dev/null; then
        kill "$private_cups_pid" 2>/dev/null || true
        wait "$private_cups_pid" 2>/dev/null || true
    fi
    private_cups_pid=
}
