#!/bin/sh
# Installs Claude Code's npm package and the MCP SDK into a cache folder for the tests against the
# real `claude`. It never fails: where the packages cannot be installed, it leaves the reason in
# CACHE/unavailable and the tests skip with it. It gives up within six minutes: half a minute for
# a registry that does not answer, five for an install that does not finish.
# usage: install-claude-cli.sh CACHE
cache="$1"
mkdir -p "$cache/home" || exit 0
if command -v flock > /dev/null 2>&1; then
  exec 9> "$cache/.lock"
  flock 9
fi

ready() {
  [ -x "$cache/node_modules/.bin/claude" ] &&
    [ -f "$cache/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js" ] &&
    HOME="$cache/home" CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 timeout -k 5 60 "$cache/node_modules/.bin/claude" --version \
      > /dev/null 2>&1
}

if ready; then
  rm -f "$cache/unavailable"
  exit 0
fi
if ! command -v npm > /dev/null 2>&1; then
  echo "npm is not on the search path" > "$cache/unavailable"
  exit 0
fi
cd "$cache" || exit 0
# Without a registry npm would retry for many minutes: a registry that does not answer one ping
# within PING_SECS is given up at once, and an install that takes longer than INSTALL_SECS is
# stopped.
PING_SECS=30
INSTALL_SECS=300
registry=$(npm config get registry 2> /dev/null)
if ! timeout -k 5 "$PING_SECS" npm ping --fetch-retries=0 --fetch-timeout="${PING_SECS}000" --loglevel=error \
  > install.log 2>&1; then
  reason=$(grep -m 1 -o 'request to .*' install.log)
  echo "the npm registry ${registry:-} could not be reached within ${PING_SECS} s${reason:+ ($reason)}" > unavailable
  exit 0
fi
[ -f package.json ] || printf '{"private": true}\n' > package.json
timeout -k 10 "$INSTALL_SECS" npm install --no-audit --no-fund --loglevel=error \
  @anthropic-ai/claude-code@2.1.347 @modelcontextprotocol/sdk@1.32.2 > install.log 2>&1
status=$?
if [ "$status" -eq 0 ] && ready; then
  rm -f unavailable
elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "npm install did not finish within ${INSTALL_SECS} s" > unavailable
else
  { echo "npm install failed:"; tail -n 5 install.log; } > unavailable
fi
exit 0
