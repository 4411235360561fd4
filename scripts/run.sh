#!/usr/bin/env bash
# Sets everything up and builds. (The runner's main job joins here as soon as
# the runner exists.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
echo "Built: $(ls build/bin | tr '\n' ' ')"
