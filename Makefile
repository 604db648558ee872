# make run  - install what is missing, build, start memora
# make test - install what is missing, build, run every test
# make screenshots - pictures of memora's main window in $(BUILD)/screenshots/
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run bench clean screenshots

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) </dev/null

run: build
	@if [ -x $(BUILD)/memora/memora ]; then $(BUILD)/memora/memora; \
	else $(BUILD)/dupscan/dupscan; true; fi

screenshots: build
	cmake --build $(BUILD) --target screenshots

bench: build
	./bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
