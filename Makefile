# make run  - install what is missing, build, start memora
# make test - install what is missing, build, run every test
# make screenshots - pictures of memora's main window in $(BUILD)/screenshots/
# make install - the programs, manual pages and desktop files under $(PREFIX)
# make uninstall - removes what the last make install from $(BUILD) put there
# make deb - a Debian package of the same in $(BUILD)
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps configure build test run bench clean screenshots install uninstall deb

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) </dev/null

# run builds only the programs; without a display it says what works instead.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target memora memora-cli dupscan
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY$$QT_QPA_PLATFORM" ]; then \
	  echo "No display, so memora has no window to open: use $(BUILD)/memora/memora-cli and $(BUILD)/dupscan/dupscan (README), or run xvfb-run -a $(BUILD)/memora/memora"; \
	else $(BUILD)/memora/memora; fi

screenshots: build
	cmake --build $(BUILD) --target screenshots

# Builds only what is installed; the desktop's caches learn the new type
# unless the files go to a staging folder (DESTDIR).
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target dupscan memora memora-cli icons manpages
	cmake --install $(BUILD) --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ]; then \
	  update-mime-database $(PREFIX)/share/mime 2>/dev/null || true; \
	  update-desktop-database $(PREFIX)/share/applications 2>/dev/null || true; \
	fi

# Removes every file the manifest of the last installation from $(BUILD)
# lists (and nothing else), then lets the desktop's caches forget the type.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || \
	  { echo "make uninstall: no $(BUILD)/install_manifest.txt: nothing was installed from $(BUILD)" >&2; exit 1; }
	@while IFS= read -r file; do \
	  rm -f -- "$$file" || exit 1; \
	done < $(BUILD)/install_manifest.txt
	@echo "removed the files of $(BUILD)/install_manifest.txt"
	@if [ -z "$(DESTDIR)" ]; then \
	  update-mime-database $(PREFIX)/share/mime 2>/dev/null || true; \
	  update-desktop-database $(PREFIX)/share/applications 2>/dev/null || true; \
	fi

deb: build
	cd $(BUILD) && cpack -G DEB

bench: build
	./bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
