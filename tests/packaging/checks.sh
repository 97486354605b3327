# Sourced by the packaging tests: each check prints one line, and the test
# goes on to the next so that one run shows every failure; `exit $failed` last.
failed=0

check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then
    echo "ok:   $1"
  else
    echo "FAIL: $1"
    failed=1
  fi
}

# Glob match that shows the text it was given when it fails.
matches() {  # matches TEXT PATTERN
  [[ $1 == $2 ]] && return 0
  printf '  expected %s in:\n%s\n' "$2" "$1" | sed 's/^/  /'
  return 1
}
