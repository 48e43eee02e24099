#!/bin/sh
# Installs Claude Code's npm package and the MCP SDK into a cache folder for the tests against the
# real `claude`. It never fails: where the packages cannot be installed, it leaves the reason in
# CACHE/unavailable and the tests skip with it.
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
    HOME="$cache/home" CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 "$cache/node_modules/.bin/claude" --version > /dev/null 2>&1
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
[ -f package.json ] || printf '{"private": true}\n' > package.json
if npm install --no-audit --no-fund --loglevel=error \
  @anthropic-ai/claude-code@2.1.347 @modelcontextprotocol/sdk@1.32.2 > install.log 2>&1 && ready; then
  rm -f unavailable
else
  { echo "npm install failed:"; tail -n 5 install.log; } > unavailable
fi
exit 0
