# Thin driver around CMake. `make run` and `make test` are the two everyday commands.
BUILD      ?= build
TESTBUILD  ?= build-test
DATA       ?= data
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local

.PHONY: all build run test clean bench fuzz install

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Starts the program in $(DATA), giving it a default parms on first use.
run: build
	@mkdir -p $(DATA)
	@test -f $(DATA)/parms || printf '1024 2\n' > $(DATA)/parms
	cd $(DATA) && ../$(BUILD)/wordindex

test:
	cmake -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=Debug -DWORDINDEX_TESTS=ON \
	      -DWORDINDEX_SANITIZE=ON -DWORDINDEX_WERROR=ON >/dev/null
	cmake --build $(TESTBUILD) -j $(JOBS)
	cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(TESTBUILD)
