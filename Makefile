# Thin driver around CMake. `make run` and `make test` are the two everyday commands.
BUILD      ?= build
TESTBUILD  ?= build-test
DATA       ?= data
PARMS      ?= 1024 2
BENCHBUILD ?= build-bench
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local

.PHONY: all deps build run test clean bench bench-search bench-build bench-during fuzz install

all: build

# The libraries of decompress/ (zlib, liblzma, libbz2), installed when missing.
deps:
	@sh deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Starts the program in $(DATA), giving it a default parms on first use.
run: build
	@mkdir -p $(DATA)
	@test -f $(DATA)/parms || printf '%s\n' '$(PARMS)' > $(DATA)/parms
	cd $(DATA) && ../$(BUILD)/wordindex

test: deps
	cmake -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=Debug -DWORDINDEX_TESTS=ON \
	      -DWORDINDEX_SANITIZE=ON -DWORDINDEX_WERROR=ON >/dev/null
	cmake --build $(TESTBUILD) -j $(JOBS)
	cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS)

# The side-by-side benchmarks on the release build, with the parms that
# `make run` writes: ingestion and lookup (bench/bench.py), wordindex-add
# against the interactive program's "i" (bench/add.py), then queries of
# wordindex-search (bench/search.py); a few minutes, one table each.
bench: bench-build
	python3 bench/bench.py --bin $(BENCHBUILD)/wordindex --floor $(BENCHBUILD)/bench-floor --parms '$(PARMS)'
	python3 bench/add.py --bin $(BENCHBUILD)/wordindex --parms '$(PARMS)'
	python3 bench/search.py --bin-dir $(BENCHBUILD) --parms '$(PARMS)'

# The search table alone (wordindex-search against FTS5 and Xapian on 1x
# and 16x), a few minutes.
bench-search: bench-build
	python3 bench/search.py --bin-dir $(BENCHBUILD) --parms '$(PARMS)'

# bench/setup.sh installs the peers and tools the benchmark runs.
bench-build: deps
	sh bench/setup.sh
	cmake -S . -B $(BENCHBUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BENCHBUILD) -j $(JOBS) --target all bench-floor bench-xapian

# Searches while wordindex-add inserts four copies of /usr/share/doc: the
# search's latency and the cost to the insertion (bench/during.py; a few
# minutes).
bench-during: deps
	cmake -S . -B $(BENCHBUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BENCHBUILD) -j $(JOBS)
	python3 bench/during.py --bin-dir $(BENCHBUILD)

# Builds the fuzz targets with clang and libFuzzer and runs them side by
# side for FUZZTIME seconds each, FUZZWORKERS processes per target; what
# they find lands in $(FUZZBUILD)/run/TARGET/artifacts.
FUZZBUILD   ?= build-fuzz
FUZZTIME    ?= 600
FUZZWORKERS ?= 2
FUZZTARGETS ?= page getword parms shell database names decompress
fuzz:
	cmake -S fuzz -B $(FUZZBUILD) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZBUILD) -j $(JOBS)
	fuzz/run.sh $(FUZZBUILD) $(FUZZTIME) $(FUZZWORKERS) $(FUZZTARGETS)

# Installs the release build: programs in $(PREFIX)/bin, manual pages in
# $(PREFIX)/share/man/man1.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Every build folder the targets above make; $(DATA) holds your documents and stays.
clean:
	rm -rf $(BUILD) $(TESTBUILD) $(BENCHBUILD) $(FUZZBUILD)
