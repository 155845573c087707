#!/usr/bin/env bash
# `tolvu serve` under load, against two references, in one run: Debian's wrk with 64 connections
# asks, round-robin, for every Markdown file that Debian's nodejs packages install (the corpus of
# bench/peers.sh, kept in its folders) and the folder's index; then for one page (the nodejs
# README) alone, and for the index alone.
#   - tolvu serve: each request read and rendered (Release build, log to /dev/null);
#   - nginx: Debian's nginx sending the same pages pre-rendered (what serving costs alone);
#   - renderer alone: build/bench/render_mix reading and rendering the same files on every core in
#     one process (what rendering costs alone; its latency is the time of one page).
# Prints a Markdown table: requests per second, median and 99th-percentile latency, errors (socket
# errors, wrk's timeouts at 10 s, and answers other than 2xx or 3xx), and the server's rate over
# the renderer's. Nothing is downloaded but Debian packages.
#
# Usage: bench/serve.sh [-d SECONDS] [-c CONNECTIONS] [--base TOLVU]   (defaults 10 and 64; --base:
# the same three tolvu serve runs with another build's tolvu, its tolvu-serve beside it, first)
set -euo pipefail
source "$(dirname "$0")/common.sh"

duration=10 connections=64 base=
while (($#)); do
  case $1 in
    -d) duration=$2; shift 2 ;;
    -c) connections=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    -h|--help) print_usage; exit 0 ;;
    *) echo "serve.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh" wrk nginx curl pkg-config g++
cmake -S "$root" -B "$bench_dir" -DCMAKE_BUILD_TYPE=Release -DTOLVU_TESTS=OFF >/dev/null
cmake --build "$bench_dir" --target tolvu tolvu-serve tolvu_core cmark-gfm-extensions cmark-gfm gumbo yaml -j "$(nproc)" >/dev/null
# The GitHub dialect's libraries, compiled from third_party/ beside the library.
gfm=("$bench_dir"/third_party/libtolvu-{cmark-gfm-extensions,cmark-gfm,gumbo,yaml}.a)
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -DNDEBUG -Wall -Wextra -Werror -I"$root/src" "$root/bench/render_mix.cpp" \
  "$bench_dir/libtolvu_core.a" "${gfm[@]}" \
  $(pkg-config --cflags --libs icu-i18n icu-uc) -pthread -ldl -o "$bench_dir/render_mix"

# The corpus, as bench/peers.sh finds it, each file at its path below the documentation folder.
work=$bench_dir/serve
rm -rf "$work"
mkdir -p "$work/docs" "$work/html"
nodejs_docs files
paths=$work/paths.txt
: >"$paths"
for file in "${files[@]}"; do
  relative=${file#/usr/share/doc/nodejs/}
  relative=${relative%.gz}
  mkdir -p "$(dirname "$work/docs/$relative")" "$(dirname "$work/html/$relative")"
  case $file in *.gz) zcat "$file" >"$work/docs/$relative" ;; *) cp "$file" "$work/docs/$relative" ;; esac
  "$bench_dir/tolvu" "$work/docs/$relative" -o "$work/html/$relative"
  echo "/$relative" >>"$paths"
done
echo "/" >>"$paths"

cat >"$work/mix.lua" <<EOF
local paths = {}
for line in io.lines("$paths") do paths[#paths + 1] = line end
local next = 0
function setup(thread) thread:set("offset", math.random(#paths)) end
function request()
  next = next + 1
  return wrk.format("GET", paths[(next + (offset or 0)) % #paths + 1])
end
EOF

# run_wrk NAME URL [mix]: one load run, on URL alone or (with "mix") on the whole mix; appends
# "NAME rps median p99 errors" to $work/results.
run_wrk() {
  local name=$1 url=$2 out=$work/wrk-${1//[^A-Za-z0-9]/_}.txt script=()
  [ "${3:-}" = mix ] && script=(-s "$work/mix.lua")
  wrk -t 2 -c "$connections" -d "${duration}s" --timeout 10s --latency "${script[@]}" "$url" >"$out"
  awk -v name="$name" '
    /Requests\/sec:/ { rps = $2 }
    /^ +50%/ { median = $2 }
    /^ +99%/ { p99 = $2 }
    /Socket errors:/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
    /Non-2xx or 3xx responses:/ { errors += $5 }
    END { printf "%s %s %s %s %d\n", name, rps, median, p99, errors }' "$out" >>"$work/results"
}

: >"$work/results"
port=$((20000 + RANDOM % 20000))

# serve_runs TOLVU NAME: the three runs against TOLVU serve; the last index page it sent stays in
# html/index.html, for nginx to send for "/".
serve_runs() {
  "$1" serve "$work/docs" --port 0 >"$work/serve.out" 2>/dev/null &
  server=$!
  for _ in $(seq 100); do grep -q Serving "$work/serve.out" && break; sleep 0.1; done
  url=$(sed -E 's/^Serving .* at (http[^ ]*)$/\1/' "$work/serve.out")
  curl -sf "$url" -o "$work/html/index.html"
  run_wrk "$2, mix" "$url" mix
  run_wrk "$2, one page" "${url}README.md"
  run_wrk "$2, index" "$url"
  kill -TERM "$server"
  wait "$server"
}
[ -n "$base" ] && serve_runs "$base" "before"
serve_runs "$bench_dir/tolvu" "tolvu serve"

cat >"$work/nginx.conf" <<EOF
daemon off;
user root;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  types { }
  default_type "text/html; charset=utf-8";
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/html;
    index index.html;
  }
}
EOF
nginx -c "$work/nginx.conf" -e "$work/nginx-error.log" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/" -o /dev/null && break; sleep 0.1; done
run_wrk "nginx, pre-rendered, mix" "http://127.0.0.1:$port/" mix
run_wrk "nginx, pre-rendered, one page" "http://127.0.0.1:$port/README.md"
run_wrk "nginx, pre-rendered, index" "http://127.0.0.1:$port/"
kill -QUIT "$nginx_pid"
wait "$nginx_pid" || true

read -r pages rate median p99 megabytes < <("$bench_dir/render_mix" "$duration" "$(nproc)" "$work/docs" "$paths")

echo "# tolvu serve under load"
echo
echo "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg) at the end, $(date -u '+%Y-%m-%d %H:%M UTC')." \
  "wrk $(dpkg-query -W -f='${Version}' wrk), nginx $(dpkg-query -W -f='${Version}' nginx)," \
  "nodejs $(dpkg-query -W -f='${Version}' nodejs 2>/dev/null || echo '?')."
echo
echo "- mix: $(($(wc -l <"$paths") - 1)) Markdown files ($(du -sb "$work/docs" | cut -f1) bytes) and the index, round-robin;" \
  "one page: README.md ($(wc -c <"$work/docs/README.md") bytes)"
echo "- load: wrk -t 2 -c $connections -d ${duration}s --timeout 10s --latency, on the same machine as the server"
echo
echo "| run | requests/s | median | 99th percentile | errors | rate / renderer alone (mix) |"
echo "|---|---:|---:|---:|---:|---:|"
while read -r line; do
  name=${line% * * * *}
  read -r rps p50 p99w errors <<<"${line#"$name" }"
  awk -v n="$name" -v r="$rps" -v m="$p50" -v p="$p99w" -v e="$errors" -v base="$rate" \
    'BEGIN { printf "| %s | %.0f | %s | %s | %d | %s |\n", n, r, m, p, e, n ~ /mix/ ? sprintf("%.2f", r / base) : "-" }'
done <"$work/results"
awk -v r="$rate" -v m="$median" -v p="$p99" -v n="$(nproc)" \
  'BEGIN { printf "| renderer alone, %d threads | %.0f | %.2fms | %.2fms | - | 1.00 |\n", n, r, m, p }'
echo
echo "The renderer alone reads and renders the same files (not the index) in one process; its" \
  "latency is the time of one page, without queueing. wrk itself runs on the same cores."
