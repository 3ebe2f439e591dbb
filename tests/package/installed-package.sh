#!/usr/bin/env bash
# The .deb as a user gets it: built by CPack from this build, unpacked into a fresh
# root, run from there by an unprivileged user against the stand-in. Proves the
# installed layout, the per-user folders and that nothing is written under the prefix.
# Usage: installed-package.sh BUILD_DIR CPACK STANDIN DEMO_DATA
set -euo pipefail
build=$1 cpack=$2 standin=$3 demo=$4

for tool in dpkg-deb setpriv curl; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing"
    exit 77
  fi
done

tmp=$(mktemp -d)
standin_pid=
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
  chmod -R u+w "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/pkg/kestrel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in libcurl4 libc6 ca-certificates; do
  [[ $depends == *"$dep"* ]] || fail "Depends lacks $dep"
done

root=$tmp/root
dpkg -x "$deb" "$root"
prefix=$root/usr
for f in bin/kestrel-cli share/kestrel/CityInfo.dat share/kestrel/Tessera.ini \
         share/kestrel/weather/winfo.txt share/man/man1/kestrel-cli.1; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
if [ -x "$prefix/bin/kestrel" ]; then
  for f in share/kestrel/WinImg.dat share/kestrel/help/index.html share/applications/org.kestrel.Kestrel.desktop \
           share/metainfo/org.kestrel.Kestrel.metainfo.xml \
           share/icons/hicolor/48x48/apps/org.kestrel.Kestrel.png \
           share/icons/hicolor/256x256/apps/org.kestrel.Kestrel.png; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
  done
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --strict "$prefix/share/metainfo/org.kestrel.Kestrel.metainfo.xml" ||
      fail "metainfo does not validate"
  fi
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/org.kestrel.Kestrel.desktop" ||
      fail "desktop entry does not validate"
  fi
fi

# The installed tree is read-only to the user, as under /usr; its state is compared at the end.
chmod -R a-w "$root"
snapshot() { (cd "$root" && find . -printf '%p %s %T@ %m\n' | sort); }
before=$(snapshot)

# An unprivileged user: "nobody" when run as root, else the caller, who cannot write the tree.
home=$tmp/home
mkdir -p "$home" "$tmp/xdg"
"$demo" --served "$tmp/served" --phone "$tmp/phone" --size 64K >/dev/null
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$home" "$tmp/xdg"
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
cli() {
  env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 no_proxy=127.0.0.1,localhost "$@"
}

"$standin" --root "$tmp/served" >"$tmp/standin.out" 2>"$tmp/standin.err" &
standin_pid=$!
for _ in $(seq 100); do
  url=$(head -n1 "$tmp/standin.out" 2>/dev/null || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || fail "the stand-in did not start"

version=$(cli "${run_as[@]}" "$prefix/bin/kestrel-cli" --version)
[[ $version == "kestrel-cli "[0-9]* ]] || fail "--version: $version"
echo "$version"

# Without a Tessera.ini of the user's the installed default is read: no web address.
user=$home/.local/share/kestrel
set +e
out=$(cli "${run_as[@]}" "$prefix/bin/kestrel-cli" info --disk "$tmp/phone" 2>&1)
code=$?
set -e
echo "$out"
[ "$code" -eq 1 ] || fail "info without addresses exited $code"
grep -qx "应用配置：$prefix/share/kestrel/Tessera.ini" <<<"$out" || fail "installed Tessera.ini not used"

# The user's own Tessera.ini overrides it.
cat >"$user/Tessera.ini" <<INI
[Web]
Regist=$url/regist
Advice=$url/advice
Weather=$url/weather
MapData=$url/mapdata
INI
[ "$(id -u)" -eq 0 ] && chown 65534:65534 "$user/Tessera.ini"
out=$(cli "${run_as[@]}" "$prefix/bin/kestrel-cli" info --disk "$tmp/phone")
echo "$out"
for line in "KS-N810" "程序文件夹：$prefix/bin" "用户文件夹：$user" "应用配置：$user/Tessera.ini" \
            "资源文件夹：$prefix/share/kestrel"; do
  grep -qx "$line" <<<"$out" || fail "info lacks: $line"
done
# The catalogue load made the PC folder of the data version in the user folder.
[ -d "$user/Data/KS-N810" ] || fail "no Data folder in $user"

# XDG_DATA_HOME moves the user folder.
out=$(cli XDG_DATA_HOME="$tmp/xdg" "${run_as[@]}" "$prefix/bin/kestrel-cli" info --disk "$tmp/phone" 2>&1 || true)
grep -qx "用户文件夹：$tmp/xdg/kestrel" <<<"$out" || fail "XDG_DATA_HOME not honoured: $out"

# The desktop program, installed and unpacked: the installed copy has its menu entry and
# makes no desktop shortcut; an unpacked copy makes one on its first start, as always.
# Its weather request comes after the configuration step that makes the shortcut.
if [ -x "$prefix/bin/kestrel" ]; then
  accepted() { curl -s --noproxy '*' "$url/_stats" | sed -n 's/.*accepted=\([0-9]*\).*/\1/p'; }
  # Starts the program as the user with HOME=$1, waits until it asked for the weather.
  gui() {
    local gui_home=$1 program=$2 served now pid
    mkdir -p "$tmp/run"
    chmod 700 "$tmp/run"
    [ "$(id -u)" -eq 0 ] && chown 65534:65534 "$tmp/run" "$gui_home"
    local asked=
    served=$(accepted)
    # A simple command, so that $! is the program itself.
    env -i PATH=/usr/bin:/bin HOME="$gui_home" LANG=C.UTF-8 no_proxy=127.0.0.1,localhost \
      QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$tmp/run" "${run_as[@]}" "$program" >"$tmp/gui.out" 2>&1 &
    pid=$!
    # Each look at the counter is one connection of its own; more is the program's.
    for _ in $(seq 600); do
      now=$(accepted)
      [ "$now" -gt $((served + 1)) ] && { asked=1; break; }
      served=$now
      kill -0 "$pid" 2>/dev/null || { cat "$tmp/gui.out"; fail "$program ended early"; }
      sleep 0.2
    done
    [ -n "$asked" ] || fail "$program asked for no weather"
    kill "$pid"
    wait "$pid" || true
  }

  gui "$home" "$prefix/bin/kestrel"
  [ ! -e "$home/Desktop" ] || fail "the installed copy made a desktop shortcut"

  portable=$tmp/portable
  mkdir -p "$portable" "$tmp/home2"
  cp -r "$prefix/bin/kestrel" "$prefix/share/kestrel/WinImg.dat" "$prefix/share/kestrel/CityInfo.dat" \
    "$prefix/share/kestrel/weather" "$user/Tessera.ini" "$portable/"
  [ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$portable"
  gui "$tmp/home2" "$portable/kestrel"
  shortcut="$tmp/home2/Desktop/Kestrel手机管家.desktop"
  [ -f "$shortcut" ] || fail "the unpacked copy made no desktop shortcut"
  grep -qx "Exec=\"$portable/kestrel\"" "$shortcut" || fail "shortcut: $(cat "$shortcut")"
  grep -qx "CreateLnk=1" "$portable/Config.ini" || fail "CreateLnk not recorded"
  echo "desktop program: no shortcut when installed, one from the unpacked copy"
fi

[ "$(snapshot)" = "$before" ] || { diff <(echo "$before") <(snapshot) || true; fail "the prefix changed"; }
[ ! -e "$home/Desktop" ] || fail "a desktop shortcut was made"
echo "installed package: all checks passed"
