#!/bin/sh
# Installs what the build and the tests need, when it is missing: Debian
# packages in one call of the package manager, then the web half's npm
# packages from the lock file. Quiet and fast when everything is there
# already. A package is listed here once a build step or a test uses it, and
# not before (scripts/gen-windows-zones.py, run by hand, needs
# unicode-cldr-core besides).
set -eu
cd "$(dirname "$0")/.."

PACKAGES="build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libboost1.81-dev libssl-dev
nlohmann-json3-dev libicu-dev libgmime-3.0-dev libcurl4-openssl-dev libbrotli-dev libgtk-3-dev
libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libidn2-dev chromium xvfb dnsmasq
xdotool xclip imagemagick dovecot-imapd dovecot-sieve dovecot-managesieved python3-aiosmtpd attr
dbus-x11 dbus-daemon dbus-bin python3-gi gir1.2-glib-2.0 ca-certificates openssl minisign nodejs nginx-light
fonts-dejavu-core fonts-noto-color-emoji gss-ntlmssp python3-gssapi qpdf poppler-utils apache2 zip unzip python3-dateutil python3-vobject radicale pst-utils"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# Node may come from elsewhere than Debian's package; a working node 20 is enough.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  missing=$(echo "$missing" | sed 's/ nodejs//')
fi
missing=$(echo "$missing" | sed 's/^ *//')
if [ -n "$missing" ]; then
  echo "setup: installing $missing"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages need root: $missing" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "setup: Node.js 20 or newer is needed (found $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi

# npm packages: reinstall when the lock file changed since the last install.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  echo "setup: installing npm packages"
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
  touch web/node_modules/.package-lock.json
fi

# The Webex encryption SDK the page loads on demand: the vendor's own browser
# bundle inside the npm package "webex". The package cannot be a dependency
# (its dependencies refuse npm under engine-strict, and they are hundreds of
# packages for this one file), so the file is taken from the package itself
# and kept only when it is the exact file of that version.
WEBEX_SDK=web/public/vendor/webex-encryption-3.12.0.min.js
WEBEX_SDK_SHA256=77376afcdfbbbe7089d9caa9163031777c490cb04cf87fe4d04960b2237ebb2b
if [ ! -f "$WEBEX_SDK" ]; then
  echo "setup: fetching the Webex encryption SDK"
  sdk_tmp=$(mktemp -d)
  (cd "$sdk_tmp" && npm pack webex@3.12.0 --silent --loglevel=error >/dev/null && tar -xzf webex-3.12.0.tgz package/umd/encryption.min.js)
  if [ "$(sha256sum "$sdk_tmp/package/umd/encryption.min.js" | cut -d' ' -f1)" != "$WEBEX_SDK_SHA256" ]; then
    rm -rf "$sdk_tmp"
    echo "setup: the Webex encryption SDK does not match its checksum" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$WEBEX_SDK")"
  mv "$sdk_tmp/package/umd/encryption.min.js" "$WEBEX_SDK"
  rm -rf "$sdk_tmp"
fi
