#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing need: the
# compiler and CMake, GoogleTest, and the peer tools and the E. coli genome
# that the cross-checks compare with. Does nothing when all are present.
set -euo pipefail
packages=(g++ cmake make libgtest-dev bowtie bowtie-examples samtools bwa seqkit time python3)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (install them with apt-get as root)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
