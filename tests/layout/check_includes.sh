#!/usr/bin/env bash
# The layers of the tree, checked on the includes: nothing includes upward.
#   include/ <- src/ <- platform/ <- compose/ <- tools/, bindings/
# The composition library is a host of the six exports: it never includes
# the core's insides (src/audio, src/video, src/api) nor the command line;
# the command line never includes the core's insides either. Inside the
# command line: main <- commands/ <- cluster/ <- render/ <- plan/, ui/ <- shared/.
# Usage: tests/layout/check_includes.sh [ROOT]   (prints each offence; fails on any)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
cd "$root"
failed=0

# forbid FOLDER 'PATTERN' WHY: no file under FOLDER includes a header matching PATTERN.
forbid() {
    local folder=$1 pattern=$2 why=$3 hits
    [ -d "$folder" ] || return 0
    hits=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
           "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($pattern)" "$folder" || true)
    if [ -n "$hits" ]; then
        echo "$hits" | sed "s|\$| <- $why|"
        failed=1
    fi
}

core_insides='audio/|video/|api/'
cli_folders='commands/|cluster/|render/|ui/|plan/|preview/|shared/|CLI/'

forbid src/base "compose/|$cli_folders|common/|qorv_(log|decmgr|dataprocess)\.h" "the core's base uses nothing above it"
forbid src "compose/|$cli_folders" "the core never includes what hosts it"
forbid platform "compose/|$cli_folders|$core_insides" "the platform never includes the core's insides or its hosts"
forbid compose "$core_insides" "the composition library is a host of the six exports, not of the core's insides"
forbid compose "$cli_folders" "the composition library never includes the command line"
forbid tools "$core_insides" "the command line is a host of the six exports, not of the core's insides"
forbid bindings "$core_insides|$cli_folders" "the bindings are hosts of the composition library"
# Inside the command line, each folder includes only those below it.
forbid tools/tavlo/cluster "commands/" "cluster/ lies below commands/"
forbid tools/tavlo/render "commands/|cluster/" "render/ lies below commands/ and cluster/"
forbid tools/tavlo/plan "commands/|cluster/|render/|ui/" "plan/ lies below commands/ and render/"
forbid tools/tavlo/ui "commands/|cluster/|render/|plan/" "ui/ lies below commands/ and render/"
forbid tools/tavlo/preview "commands/|cluster/|render/|plan/|ui/" "preview/ lies below commands/: a hint's words come to it as data"
forbid tools/tavlo/shared "commands/|cluster/|render/|plan/|ui/|preview/" "shared/ is the command line's bottom floor"

if [ "$failed" -ne 0 ]; then
    echo "check_includes: includes above run against the layers (README.md, Layout)" >&2
    exit 1
fi
echo "check_includes: every include runs down the layers"
