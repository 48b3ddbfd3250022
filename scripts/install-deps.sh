#!/usr/bin/env bash
# Installs, from Debian's packages, what building, running and testing need:
# the compilers and CMake, zlib and htslib, GoogleTest, clang's libFuzzer,
# Snakemake for the workflow, and the peer tools (picard-tools validates
# korva's SAM and BAM) and the E. coli genome that the cross-checks compare
# with. With --bench also what the benchmarks
# compare with (seqan-apps: RazerS3, the whole-read peer). Does nothing when
# all are present.
set -euo pipefail
packages=(g++ cmake make pkg-config zlib1g-dev libhts-dev libgtest-dev clang libclang-rt-14-dev
  snakemake bowtie bowtie-examples samtools tabix bwa seqkit time python3)
# Installed without their recommended packages (picard-tools' bring R, which
# validating SAM and BAM does not need).
lean_packages=(picard-tools)
if [ "${1:-}" = "--bench" ]; then
  packages+=(hyperfine hisat2 rna-star linux-perf valgrind seqan-apps)
fi
missing_of() {  # the packages named that are not installed
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || echo "$package"
  done
}
mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_lean < <(missing_of "${lean_packages[@]}")
[ ${#missing[@]} -eq 0 ] && [ ${#missing_lean[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} ${missing_lean[*]} (install them with apt-get as root)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
[ ${#missing[@]} -eq 0 ] || apt-get install -y -qq "${missing[@]}" >/dev/null
[ ${#missing_lean[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${missing_lean[@]}" >/dev/null
