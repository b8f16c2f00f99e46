# Front end to the CMake build.  `make` builds, `make test` builds and runs
# every test (the Python module's too), `make example` runs the program on the
# bundled example, `make python` builds the Python module in place,
# `make bench` runs the benchmarks, `make fuzz` builds the fuzz targets with
# clang and runs each FUZZ_RUNS times.
BUILD ?= build
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_RUNS ?= 20000
CMAKE_FLAGS ?=
JOBS ?= 2
# The tests run side by side on every processor.
TEST_JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: all build test example python bench fuzz install clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The tests are configured only where GoogleTest was found; configure again
# first in case it has been installed since.
test: $(BUILD)/CMakeCache.txt
	@grep -q '^FORCEPSD_WITH_TESTS:INTERNAL=ON' $(BUILD)/CMakeCache.txt || \
		cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@grep -q '^FORCEPSD_WITH_TESTS:INTERNAL=ON' $(BUILD)/CMakeCache.txt || { \
		echo "make test: the tests need GoogleTest, which is not installed." >&2; \
		echo "Install it (apt-get install libgtest-dev) and run make test again." >&2; \
		exit 1; }
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

# The Python module, built in place into python/forcepsd/: import it with
# PYTHONPATH=python (`pip install --no-build-isolation .` installs it).
python: $(BUILD)/CMakeCache.txt
	@grep -q '^pybind11_DIR:PATH=/' $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target forcepsd_python

# The example needs the program only: the tests are not compiled for it.
example: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target forcepsd
	bash examples/run_example.sh $(BUILD)/forcepsd

bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DFORCEPSD_TESTS=OFF -DFORCEPSD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bash bench/run_all.sh $(BENCH_BUILD)

fuzz:
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_RUNS) $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) example-run
