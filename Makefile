# Front door. On a fresh Debian machine `make demo` or `make test` alone does all the set-up
# (`make deps` installs the Debian packages and needs root or sudo).
PRESET ?= dev
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

# What each front-door command runs, and so builds (nothing more).
DEMO_TARGETS := kvs-scan kvs-sensor-sim
BENCH_TARGETS := bench_scan_pace bench_dd_lookup bench_port_list bench_window_idle kvs-scanner \
                 bench_scan_ports kvs-scan bench_scan_line_time bench_backup_wire bench_scan_wire \
                 bench_scan_network bench_watch_round

.PHONY: all deps configure build test demo bench screenshot package test-package format clean fuzz

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja: | deps
	cmake --preset $(PRESET)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TARGETS)
	@scripts/demo.sh $(BUILD_DIR)

bench:
	@$(MAKE) --no-print-directory PRESET=release configure
	cmake --build build/release -j $(JOBS) --target $(BENCH_TARGETS)
	@scripts/bench.sh build/release

# Each fuzz target for FUZZ_SECONDS (default 60); findings in build/fuzz/findings/.
fuzz:
	@scripts/fuzz.sh

screenshot: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kvs-scanner-shots kvs-sensor-sim
	@scripts/screenshot.sh $(BUILD_DIR)

# The Debian package: an optimised build with Debian's hardening flags, installed under /usr.
package: deps
	@scripts/build-package

# The package installed and run in a fresh Debian 12 root (several minutes; not part of the tests).
test-package: package
	@scripts/test-package

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build

# The Windows build, cross-built with MinGW-w64 and linked statically: kvs-scanner.exe (the
# window), kvs-scan.exe, the core libraries and their tests that need no pseudo-terminal. Its
# libraries and Qt are built from Debian's source packages (scripts/windows/build-deps: about an
# hour the first time, kept in ~/.cache/kvs-scanner/windows-deps for every later build). A build
# folder from before the window was built for Windows is configured afresh.
.PHONY: windows windows-test windows-zip windows-installer
windows:
	@scripts/windows/build-deps
	@grep -q '^KVS_BUILD_GUI:BOOL=ON' build/windows/CMakeCache.txt 2>/dev/null || \
	  cmake --preset windows --fresh
	cmake --build build/windows -j $(JOBS)

# Runs the Windows build under wine: the serial line through a COM port mapped to the virtual
# sensor, the core's tests, kvs-scan.exe against the virtual sensor, and the installer: installed
# silently, the installed window scanning the virtual sensor on a private X display, uninstalled.
windows-test:
	@scripts/windows/test

# The zip for Windows users (both programs, README-windows.txt, licences) and the relink kit that
# the LGPL of Qt asks for, in build/.
windows-zip: windows
	@scripts/windows/zip

# The installer build/kvs-scanner-VERSION-windows-x86_64.msi (wixl): both programs per machine
# under Program Files, a Start-menu shortcut, silent install and uninstall, upgrade in place.
windows-installer: windows
	@scripts/windows/installer
