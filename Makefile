# Top-level entry points: `make run` and `make test` do all the set-up on a
# fresh Debian 12 machine.
BUILD_DIR ?= build
JOBS ?= 2
# Fuzz runs (not part of `make test`): each target for FUZZ_SECONDS.
FUZZ_TARGETS ?= ini png jpeg
FUZZ_SECONDS ?= 60
# `make package`: a Release build of its own, so the package never carries
# a developer's build type or stale objects.
PACKAGE_DIR ?= build-package

.PHONY: deps build run test fuzz package windows windows-test windows-release windows-installer clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	./$(BUILD_DIR)/velto-slice

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

fuzz:
	@status=0; for t in $(FUZZ_TARGETS); do \
	  JOBS=$(JOBS) bash scripts/fuzz.sh $$t $(FUZZ_SECONDS) || status=1; \
	done; exit $$status

# The Debian package velto-slice_<version>_amd64.deb in $(PACKAGE_DIR), then
# lintian's verdict on it (an error fails the target). Compiled with
# Debian's own hardening flags, as a package built by Debian would be.
package: deps
	@bash scripts/install-packaging-deps.sh
	@desktop-file-validate packaging/velto-slice.desktop
	@DEB_BUILD_MAINT_OPTIONS=hardening=+all; export DEB_BUILD_MAINT_OPTIONS; \
	  cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
	    -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	    -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" >/dev/null
	@cmake --build $(PACKAGE_DIR) --target velto-slice -j$(JOBS)
	@cd $(PACKAGE_DIR) && rm -f *.deb && cpack -G DEB
	@lintian --fail-on error --info $(PACKAGE_DIR)/*.deb

# The Windows x86-64 build, cross-compiled with mingw-w64: build-windows/
# velto-slice.exe and the test binary (static libraries from Debian's source
# packages, cached outside the clone: scripts/windows-deps.sh).
windows:
	@JOBS=$(JOBS) bash scripts/windows-build.sh

# The Windows build checked under Wine (CI runs it after `make test`).
windows-test: build
	@JOBS=$(JOBS) BUILD_DIR=$(BUILD_DIR) bash scripts/windows-test.sh

# build-windows/velto-slice-<version>-windows-x86_64.zip: the program, the
# README in Chinese and English and the bundled libraries' licences.
windows-release: windows
	@bash scripts/windows-release.sh

# build-windows/velto-slice-<version>-setup.exe: a per-user installer (NSIS)
# with the zip's files, a Start-menu shortcut and an uninstaller; an
# installed copy keeps its maps in %LOCALAPPDATA%\velto-slice.
windows-installer: windows
	@bash scripts/windows-installer.sh

clean:
	rm -rf $(BUILD_DIR) $(PACKAGE_DIR) build-windows
