#!/bin/sh
# A program that tries to outlive whoever started it, for the containment tests. Every process it
# makes names DIR on its command line, so a test finds the survivors by that alone.
#   escaper.sh away DIR   starts `hide` twice forked away, in a session of its own with an empty
#                         environment (no mark of its starter is left), and ends at once
#   escaper.sh hop DIR    writes its pid to DIR/hop, starts the next `hop` the same way and ends:
#                         a process that keeps forking and exiting
#   escaper.sh both DIR   `away` and `hop`, then waits without end
#   escaper.sh crowd DIR N   `away` N times, and ends once all N are hidden (one line each in
#                         DIR/hidden)
#   escaper.sh bomb DIR D  a bounded fork bomb: twice forked away with an empty environment, each
#                         process starts two of depth D-1 and ends; those of depth 0 (2^D of
#                         them, a line each in DIR/leaves) wait, each beside one `sleep`
# Each process gives up by itself after a while, so one that escapes a broken build still ends.
self=$0
mode=$1
dir=$2
case "$mode" in
  away)
    (setsid /usr/bin/env -i /bin/sh "$self" hide "$dir" &)
    ;;
  hide)
    echo $$ >>"$dir/hidden"
    n=0
    while [ "$n" -lt 300 ]; do
      sleep 1
      n=$((n + 1))
    done
    ;;
  hop)
    generation=${3:-0}
    echo $$ >"$dir/hop"
    [ "$generation" -lt 20000 ] || exit 0
    setsid -f /usr/bin/env -i /bin/sh "$self" hop "$dir" $((generation + 1))
    ;;
  crowd)
    i=0
    while [ "$i" -lt "$3" ]; do
      /bin/sh "$self" away "$dir"
      i=$((i + 1))
    done
    while [ "$(wc -l <"$dir/hidden" 2>/dev/null || echo 0)" -lt "$3" ]; do sleep 0.01; done
    ;;
  bomb)
    depth=$3
    if [ "$depth" -gt 0 ]; then
      (setsid /usr/bin/env -i /bin/sh "$self" bomb "$dir" $((depth - 1)) &)
      (setsid /usr/bin/env -i /bin/sh "$self" bomb "$dir" $((depth - 1)) &)
      exit 0
    fi
    echo $$ >>"$dir/leaves"
    sleep 300
    ;;
  both)
    /bin/sh "$self" away "$dir"
    /bin/sh "$self" hop "$dir"
    n=0
    while [ "$n" -lt 300 ]; do
      sleep 1
      n=$((n + 1))
    done
    ;;
  *)
    echo "usage: escaper.sh away|hop|both DIR | crowd DIR N | bomb DIR D" >&2
    exit 2
    ;;
esac
