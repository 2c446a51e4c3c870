# The project's commands. Each runs in the build root (tools/env); docs/development.md describes them.
#   ONLY=folder   narrows unit, system, lint, format, bench, fuzz and soak to one or more folders
#   K=pattern     narrows them further, to the tests whose names match
#   JOBS=n        how many compilers or tests run at once

JOBS ?= $(shell nproc)
export JOBS ONLY K

COMMANDS := help test unit
.PHONY: $(COMMANDS) clean
.NOTPARALLEL:
.DEFAULT_GOAL := help

ifndef VX_BUILD_ROOT

$(COMMANDS):
	@tools/env make --no-print-directory $@

else

help:
	@echo "Commands: $(COMMANDS) clean (see docs/development.md)"

test: unit

unit:
	@tools/unit

endif

clean:
	rm -rf build
