#!/usr/bin/env bash
# Configures the scratch project twice: with a forbidden link the configuration fails
# and names the chain; without one it succeeds.
set -u
here=$(cd "$(dirname "$0")" && pwd)
cmake_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if cmake -S "$here/scratch" -B "$work/broken" -DQOR_CMAKE_DIR="$cmake_dir" -DQOR_SCRATCH_BREAK=ON >"$work/broken.log" 2>&1; then
  echo "a forbidden link configured without an error"; cat "$work/broken.log"; exit 1
fi
# CMake wraps the message: compare it with its lines joined.
if ! tr -s ' \n' '  ' <"$work/broken.log" | grep -q "link rule broken: app must not link Fake::PIXMAN: app -> mid -> low -> Fake::PIXMAN"; then
  echo "the failure does not name the chain"; cat "$work/broken.log"; exit 1
fi
if ! cmake -S "$here/scratch" -B "$work/clean" -DQOR_CMAKE_DIR="$cmake_dir" -DQOR_SCRATCH_BREAK=OFF >"$work/clean.log" 2>&1; then
  echo "a tree without a forbidden link failed to configure"; cat "$work/clean.log"; exit 1
fi
echo "link rule: a forbidden chain fails the configuration, a clean tree passes"
