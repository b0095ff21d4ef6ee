# A throw-away PostgreSQL cluster in a folder, for tests/support/with-postgres and scripts/cluster
# (sourced, POSIX sh). The cluster listens only on a Unix socket in its folder and keeps its
# settings in its own postgresql.conf, so that a plain "pg_ctl -D FOLDER/data start" brings it
# back as it was (the cluster tests stop and start it).
#
#   pg_find_bin            sets pg_bin to the folder of initdb and pg_ctl, or returns 1
#   pg_as_owner CMD...     runs CMD as the cluster's owner ("postgres" when run as root)
#   pg_setup ROOT          initdb, start and a database "oskel" in the (empty) folder ROOT;
#                          sets pg_url, the database's postgresql:// address
#   pg_teardown ROOT       stops the cluster at once (if it runs)
# WITH_POSTGRES_FSYNC=on keeps PostgreSQL's flushes to the disk (off by default).

pg_find_bin() {
  pg_bin=${POSTGRES_BIN:-}
  if [ -z "$pg_bin" ]; then
    for dir in /usr/lib/postgresql/*/bin; do
      [ -x "$dir/initdb" ] && pg_bin=$dir
    done
  fi
  [ -n "$pg_bin" ] && [ -x "$pg_bin/initdb" ] && [ -x "$pg_bin/pg_ctl" ]
}

pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# Prints what went wrong and returns 1 when the cluster cannot be set up.
pg_setup() {
  pg_root=$1
  if [ "$(id -u)" -eq 0 ]; then
    if ! id postgres >/dev/null 2>&1; then
      echo "run as root, the cluster needs the \"postgres\" user (Debian's postgresql package makes it)" >&2
      return 1
    fi
    chown postgres: "$pg_root"
  fi
  chmod 755 "$pg_root"
  if ! pg_as_owner "$pg_bin/initdb" -D "$pg_root/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
    >"$pg_root/initdb.log" 2>&1; then
    cat "$pg_root/initdb.log" >&2
    echo "initdb failed" >&2
    return 1
  fi
  pg_as_owner sh -c "cat >>'$pg_root/data/postgresql.conf'" <<CONF
listen_addresses = ''
unix_socket_directories = '$pg_root'
fsync = ${WITH_POSTGRES_FSYNC:-off}
max_connections = 200
CONF
  if ! pg_as_owner "$pg_bin/pg_ctl" -D "$pg_root/data" -l "$pg_root/server.log" -w -t 60 start >/dev/null; then
    cat "$pg_root/server.log" >&2
    echo "the cluster did not start" >&2
    return 1
  fi
  pg_started=1
  if ! pg_as_owner "$pg_bin/createdb" -h "$pg_root" -U postgres oskel; then
    echo "cannot create the database" >&2
    return 1
  fi
  pg_url="postgresql:///oskel?host=$pg_root&user=postgres"
}

pg_teardown() {
  [ -z "${pg_started:-}" ] || pg_as_owner "$pg_bin/pg_ctl" -D "$1/data" -m immediate -w stop >/dev/null 2>&1 || true
  pg_started=""
}
