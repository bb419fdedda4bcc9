#!/usr/bin/env bash
# Installs whatever deps.txt lists and the machine lacks, with the platform's package manager.
# Debian/Ubuntu: apt-get (as root, or through sudo). macOS: Homebrew.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
list="$here/deps.txt"

column_of() { # $1 = column number (2 = Debian, 3 = Homebrew)
  grep -v '^[[:space:]]*#' "$list" | awk -v c="$1" 'NF >= 3 && $c != "-" { print $c }'
}

case "$(uname -s)" in
  Linux)
    if ! command -v dpkg-query >/dev/null 2>&1; then
      echo "setup-deps: only Debian-like systems are supported on Linux (install deps.txt by hand)" >&2
      exit 0
    fi
    missing=()
    for p in $(column_of 2); do
      if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
      fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
      echo "setup-deps: installing ${missing[*]}"
      sudo=""
      if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
      export DEBIAN_FRONTEND=noninteractive
      $sudo apt-get update -qq
      $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
    ;;
  Darwin)
    if ! command -v brew >/dev/null 2>&1; then
      echo "setup-deps: Homebrew is needed (https://brew.sh)" >&2
      exit 1
    fi
    xcode-select -p >/dev/null 2>&1 || { echo "setup-deps: run 'xcode-select --install' first" >&2; exit 1; }
    installed="$(brew list --formula -1)"
    missing=()
    for p in $(column_of 3); do
      if ! grep -qx "$p" <<<"$installed"; then missing+=("$p"); fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
      echo "setup-deps: brew install ${missing[*]}"
      brew install "${missing[@]}"
    fi
    ;;
  *)
    echo "setup-deps: unsupported system $(uname -s)" >&2
    exit 1
    ;;
esac
