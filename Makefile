# The project's commands. Each runs in the build root (tools/env); docs/development.md describes them.
#   ONLY=folder   narrows unit, system, lint, format, bench, fuzz and soak to one or more folders
#   K=pattern     narrows them further, to the tests whose names match
#   JOBS=n        how many compilers or tests run at once

JOBS ?= $(shell nproc)
export JOBS ONLY K

COMMANDS := help run test image lab unit system lint format bench fuzz soak
.PHONY: $(COMMANDS) clean
.NOTPARALLEL:
.DEFAULT_GOAL := help

ifndef VX_BUILD_ROOT

$(COMMANDS):
	@tools/env make --no-print-directory $@

else

help:
	@echo "Commands: $(COMMANDS) clean (see docs/development.md)"

run: image
	@python3 -m image.run

test: lint unit system

image:
	@image/build

# What scenarios need: the image and the tools disk.
lab: image
	@tools/build armhf test-programs
	@python3 -m tests.system.lab.tools_disk

unit:
	@tools/unit

system: lab
	@tools/scenarios system

soak: lab
	@tools/scenarios soak

bench: lab
	@tools/build release shipped test-programs benchmarks
	@VX_PRESET=release tools/scenarios bench

lint:
	@tools/lint

format:
	@tools/lint --format

fuzz:
	@tools/fuzz

endif

clean:
	rm -rf build
