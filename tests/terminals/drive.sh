# Sourced by tests/terminals/run: starting an X server and a terminal in it, finding the
# terminal's cells on screen, and typing the keys of each step while screenshots are compared
# with the model's masks. Each case runs these in its own subshell: the globals below are its own.
#   dir: the case's directory; the terminal runs the program there on its own copy of the log
#   window, cw, ch, x0, y0: the terminal's X window, its cell size, where cell (1, 1) starts
#   tolerance: the differing pixels allowed, per 100,000 pixels of the 80x25 cells
#   threshold: the brightest channel's share (per cent) above which a screenshot's pixel is lit
#   model_dir, cells: the model's masks for this cell size; "cells" for the character-cell view
failures=0
cells=""
threshold=25
report() { printf '%-24s %-13s %-4s %s\n' "$name" "$1" "$2" "$3"; }
fail() {
  report "$1" FAIL "$2"
  failures=$((failures + 1))
}

# An X server of its own: Xvfb picks a free display itself, so cases never clash.
# Its number comes through a FIFO once the server is ready: the read waits for that, or for the
# server's end, which closes the FIFO (a minute at most).
start_display() {
  mkfifo "$1/display.fifo"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$1/display.fifo" \
    >"$1/xvfb.log" 2>&1 &
  case_pids+=($!)
  local display=""
  read -r -t 60 display <"$1/display.fifo" || true
  [ -n "$display" ] || { echo "Xvfb did not start: $(cat "$1/xvfb.log")"; return 1; }
  echo "$display" >"$1/display"
  export DISPLAY=:$display
}

# launch WAIT COMMAND...: the terminal runs the program in $dir and keeps its window open after
# the program ends, until the case ends the terminal. WAIT "wait": the program starts only once
# a line is written to the FIFO $dir/go, so that the blank terminal can be measured first. Sets
# term_pid.
launch() {
  local wait=$1
  shift
  cp "$log" "$dir/secunda.txt"
  chown --reference="$dir" "$dir/secunda.txt"
  local script=""
  # The marks are drawn again every 0.2 s while the shell waits for the line: a terminal that is
  # still settling its size may move them. The FIFO is held open for reading and writing, so that
  # the line waits in it whenever it is written.
  if [ "$wait" = wait ]; then
    mkfifo "$dir/go"
    chown --reference="$dir" "$dir/go"
    script="exec 3<>$dir/go; until read -r -t 0.2 _ <&3; do \
printf '\\033[?25l\\033[H\\033[2J\\033[7m \\033[3;3H \\033[m'; done; exec 3<&-; "
  fi
  script+="$program; echo left >$dir/left; exec sleep infinity"
  (cd "$dir" && exec "$@" bash -c "$script") >"$dir/terminal.log" 2>&1 &
  term_pid=$!
  case_pids+=("$term_pid")
}

# The terminal's visible window, waited for up to 20 s: by its process, or with find_by=any (for
# a client that names no process), the server's one top-level window.
find_by=pid
find_window() {
  window=""
  for _ in $(seq 200); do
    if [ "$find_by" = any ]; then
      window=$(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ { print $1 }' | tail -1)
    else
      window=$(xdotool search --onlyvisible --pid "$term_pid" 2>/dev/null | tail -1 || true)
    fi
    [ -n "$window" ] && return 0
    sleep 0.1
  done
  fail start "the terminal did not start: $(tail -3 "$dir/terminal.log" | tr '\n' ' ')"
  return 1
}

shot() { import -window "$window" "$1" 2>/dev/null; }

# A window of exactly 80x25 cells, no border or padding: the cell size is its size over the
# cells (kitty may add a pixel), whatever font the terminal found.
cells_from_window() {
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "$window")
  cw=$(($(sed -n 's/^WIDTH=//p' <<<"$geometry") / 80))
  ch=$(($(sed -n 's/^HEIGHT=//p' <<<"$geometry") / 25))
  x0=0 y0=0
}

# A terminal with menus, tool bars or margins: before the program starts, the blank terminal
# shows cells (1, 1) and (3, 3) in reverse video, its cursor hidden. Its background (the window's
# most common colour) bounds the terminal; inside that, what is not background bounds the two
# cells, three cells wide and high.
cells_from_blank_terminal() {
  sleep 1
  local file=$shots/$name-blank.png colour area marks
  shot "$file"
  colour=$(convert "$file" -format %c histogram:info:- | sort -rn | head -1 |
    sed -E 's/.* (#[0-9A-Fa-f]{6}).*/\1/')
  # bounds WHAT: the bounding box of the background ("bg") or of the rest ("fg") of the
  # terminal's area; red stands in between, in case the background is black or white, and a black
  # border makes the box always that of the white.
  bounds() {
    local background=white rest=black
    [ "$1" = bg ] || { background=black rest=white; }
    convert "$file" ${area:+-crop "$area" +repage} -fill red -opaque "$colour" \
      -fill "$rest" +opaque red -fill "$background" -opaque red -bordercolor black -border 1 \
      -format '%@' info:
  }
  area=$(bounds bg)
  # Only the area's top left quarter, where the marks are: Konsole shows its size in the middle
  # for a while.
  area=$(sed -E 's/^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$/\1 \2 \3 \4/' <<<"$area" | {
    read -r w h x y
    echo "$((w / 4))x$((h / 4))+$((x - 1))+$((y - 1))"
  })
  marks=$(bounds fg)
  local width=${marks%%x*} rest=${marks#*x}
  local height=${rest%%+*}
  rest=${rest#*+}
  local area_x=${area#*+}
  local area_y=${area_x#*+}
  area_x=${area_x%%+*}
  x0=$((area_x + ${rest%%+*} - 1)) y0=$((area_y + ${rest#*+} - 1))
  cw=$((width / 3)) ch=$((height / 3))
  echo go 1<>"$dir/go"
}

# The model's masks at the cell size found, into $model_dir.
make_model() {
  if [ "$cw" -lt 4 ] || [ "$ch" -lt 8 ]; then
    fail start "cells of ${cw}x${ch} pixels are too small to compare"
    return 1
  fi
  model_dir=$dir/model-${cw}x${ch}
  mkdir -p "$model_dir"
  echo "(cells of ${cw}x${ch} pixels at +$x0+$y0)"
  "$model" "$log" "$cw" "$ch" 25 "$model_dir" $cells || { fail start "the model failed"; return 1; }
}

# The screenshot's first 80x25 cells as a mask: lit where the brightest channel shows colour.
mask_of() {
  convert "$1" -crop "$((80 * cw))x$((25 * ch))+$x0+$y0" +repage -channel RGB -separate \
    -evaluate-sequence max -threshold "$threshold%" -negate "$2" 2>/dev/null
}
# Pixels where the two masks differ, counted only where the care mask is lit if there is one.
differing() {
  if [ -e "$3" ]; then
    convert "$1" "$2" -compose difference -composite \( "$3" -negate \) -compose multiply \
      -composite -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
  else
    compare -metric AE "$1" "$2" null: 2>&1 | sed 's/ .*//'
  fi
}

# check SHOT STEP: screenshots until one matches the model's STEP, for up to about 15 s (the
# view builds up over seconds).
check() {
  local file=$shots/$name-$1.png expected=$model_dir/$2.pbm care=$model_dir/$2.care.pbm
  local width=$((80 * cw)) height=$((25 * ch))
  local limit=$((width * height * tolerance / 100000)) best=-1 count
  for _ in $(seq 40); do
    shot "$file"
    mask_of "$file" "$dir/actual.pbm"
    count=$(differing "$expected" "$dir/actual.pbm" "$care")
    [[ $count =~ ^[0-9]+$ ]] || count=$((width * height))
    if [ "$best" -lt 0 ] || [ "$count" -lt "$best" ]; then best=$count; fi
    [ "$count" -le "$limit" ] && break
    sleep 0.25
  done
  if [ "$count" -le "$limit" ]; then
    report "$1" ok "$file ($count of $((width * height)) pixels differ)"
  else
    fail "$1" "$file (at best $best pixels differ, limit $limit)"
  fi
}

# After the program: every pixel of the 80x25 cells but the cursor's cell shows one colour.
check_left() {
  for _ in $(seq 50); do [ -e "$dir/left" ] && break; sleep 0.1; done
  sleep 0.3
  local file=$shots/$name-left.png width=$((80 * cw)) height=$((25 * ch)) top
  shot "$file"
  top=$(convert "$file" -crop "${width}x${height}+$x0+$y0" +repage -format %c histogram:info:- |
    sort -rn | head -1 | sed 's/:.*//;s/ //g')
  if [ -e "$dir/left" ] && [ $((width * height - top)) -le $((2 * cw * ch)) ]; then
    report left ok "$file"
  else
    fail left "$file: $((width * height - top)) pixels not cleared"
  fi
}

# The font one size larger (xterm's Shift-KP+), then the window's new cells and their model.
larger_font() {
  local before after
  before=$(xdotool getwindowgeometry "$window" | grep Geometry)
  xdotool key shift+KP_Add
  for _ in $(seq 30); do
    after=$(xdotool getwindowgeometry "$window" | grep Geometry)
    [ "$after" != "$before" ] && break
    sleep 0.1
  done
  [ "$after" != "$before" ] || { fail font "the window kept its size: no larger font"; return 1; }
  sleep 0.3
  cells_from_window
  make_model
}

# drive STEP...: types "statistika", then for each STEP (SHOT[=MODEL_STEP]:ACTION) compares a
# screenshot with the model's step and does the action: keys to type, or "font".
drive() {
  xdotool windowfocus "$window" 2>/dev/null
  sleep 1  # the program's start-up and title screen
  xdotool type --delay 40 "statistika"
  xdotool key Return
  local step action shot_name
  for step in "$@"; do
    action=${step#*:}
    step=${step%%:*}
    shot_name=${step%%=*}
    step=${step#*=}
    if [ "$step" = left ]; then
      check_left
      continue
    fi
    check "$shot_name" "$step"
    case $action in
      BackSpace) xdotool key BackSpace BackSpace BackSpace; xdotool type y; xdotool key Return ;;
      font) larger_font || return ;;
      x | y) xdotool type "$action"; xdotool key Return ;;
      *) xdotool type --delay 150 "$action" ;;
    esac
  done
}
all_steps=(page1:x error:abc keys:BackSpace page2:y left:)

# case_with_window TOLERANCE MEASURE COMMAND...: launch, measure ("window", "blank" or a known
# WxH), model,
# drive through every step; the case's status is its failures.
case_with_window() {
  tolerance=$1
  local measure=$2
  shift 2
  launch "$([ "$measure" = blank ] && echo wait)" "$@"
  find_window || return 1
  case $measure in
    blank) cells_from_blank_terminal || return 1 ;;
    window) cells_from_window ;;
    *) cw=${measure%x*} ch=${measure#*x} x0=0 y0=0 ;;
  esac
  make_model || return 1
  drive "${all_steps[@]}"
  return "$failures"
}
