# The two commands of the README: `make run` and `make test`. Both install what
# is missing, build what changed and are quick when nothing did.
SHELL := /bin/sh
BUILD := build
WEB_SOURCES := $(shell find web/src web/embed web/index.html web/vite.config.ts web/build-config.ts web/package.json web/tsconfig.json web/tsconfig.app.json web/tsconfig.node.json config -type f 2>/dev/null)

.PHONY: all setup build build-pages build-pageless run test test-native test-web test-e2e test-gtk clean
all: build

setup:
	@scripts/stage.sh setup scripts/setup.sh

# The page and the same page with the demo mailbox in place of the sign-in
# screen (the demo program, build/quorvel-demo, embeds it and `make run`
# starts it), built together: they share one type check.
PAGES := web/dist/index.html web/dist-demo/index.html
$(PAGES) &: $(WEB_SOURCES) web/node_modules/.package-lock.json
	@scripts/stage.sh "page builds" scripts/build-pages.sh

web/node_modules/.package-lock.json: web/package-lock.json
	@scripts/setup.sh

$(BUILD)/build.ninja: CMakeLists.txt
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The pages build beside the native compile of everything that does not embed
# them; the asset tables and the links follow once both are done.
build: setup $(BUILD)/build.ninja
	@$(MAKE) --no-print-directory -j2 build-pages build-pageless
	@scripts/stage.sh "native link" scripts/ninja.sh -C $(BUILD) -j$$(nproc) all quorvel-demo
	@test -x $(BUILD)/quorvel
	@test -x $(BUILD)/quorvel-demo

build-pages: $(PAGES)
	@:

build-pageless: $(BUILD)/build.ninja
	@scripts/stage.sh "native build" scripts/ninja.sh -C $(BUILD) -j$$(nproc) quorvel-pageless

run: build
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then \
	  exec $(BUILD)/quorvel-demo; \
	else \
	  echo "Keine grafische Anzeige: die Brücke startet, öffnen Sie die ausgegebene Adresse im Browser."; \
	  QUORVEL_HOST=bridge exec $(BUILD)/quorvel-demo; \
	fi

# The stages print their elapsed times (scripts/stage.sh). The window tests
# need no port and the end-to-end tests no display, so the two run side by
# side; each one's output is shown when it ends.
test: build
	@$(MAKE) --no-print-directory test-native test-web
	@$(MAKE) --no-print-directory -j2 --output-sync=target test-e2e test-gtk

test-native:
	@scripts/stage.sh "native tests" sh -c 'cd $(BUILD) && ctest --output-on-failure -j$$($(CURDIR)/scripts/test-jobs.sh) --timeout 600'

test-web:
	@scripts/stage.sh typecheck sh -c 'cd web && npm run --silent typecheck && npm run --silent check:layers && npm run --silent check:unused'
	@scripts/stage.sh "unit tests" sh -c 'cd web && npm test --silent'
	@scripts/stage.sh "calendar in two zones" sh -c 'cd web && TZ=Europe/Berlin npx vitest run --silent=true src/calendar/model && TZ=America/New_York npx vitest run --silent=true src/calendar/model'
	@scripts/stage.sh "booking in two zones" sh -c 'cd web && TZ=Europe/Berlin npx vitest run --silent=true src/booking/model && TZ=UTC npx vitest run --silent=true src/booking/model'

test-e2e:
	@scripts/stage.sh end-to-end sh -c 'cd web && npm run --silent e2e'

test-gtk:
	@scripts/stage.sh "window tests" tests/gtk/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) web/dist web/dist-demo
