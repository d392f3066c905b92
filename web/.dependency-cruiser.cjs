// The layers of the web half, written once: `make test` runs this check
// (npm run check:layers) and fails on an import cycle or on an import that
// points from a lower rank up to a higher one.
//
// RANKS runs from the top (the page's entry points) to the bottom (the
// transport to the host). A module may import its own rank and every rank
// below it. A feature's `model/` folder sits at the model rank, below the
// back-ends, so a back-end or the store may use what the feature's views show.
// Tests and the fakes under `testing/` are not part of the program and may
// reach anywhere; the layout they test is checked through the program itself.
const RANKS = [
  { name: 'entry', paths: ['^src/(entry|main)\\.tsx?$', '^src/styles\\.css$', '^src/testhooks/', '^src/sw/'] },
  { name: 'boot', paths: ['^src/boot/'] },
  {
    name: 'features',
    paths: [
      '^src/(ai|mail|compose|calendar|contacts|settings|rules|team|search|attachments|files|einvoice|smime|guide|help|feedback|keyboard|reminders|notifications|classification|business|import)/',
      '^src/(tasks|today|booking)/',
    ],
  },
  { name: 'services', paths: ['^src/services/', '^src/chat/'] },
  { name: 'backends', paths: ['^src/backends/'] },
  { name: 'models', paths: ['^src/store/', '^src/[^/]+/model/'] },
  { name: 'mailtext', paths: ['^src/mailtext/'] },
  { name: 'ui', paths: ['^src/ui/'] },
  { name: 'core', paths: ['^src/core/', '^src/version\\.ts$'] },
  { name: 'shell', paths: ['^src/shell/'] },
];

const NOT_PROGRAM = '\\.test\\.tsx?$|/testing/|^src/testSetup\\.ts$';
const either = (paths) => paths.map((p) => `(?:${p})`).join('|');

// `calendar/model/` matches the features' pattern too: a model folder is
// judged by the model rank, and for the ranks above the models it is no
// higher rank.
const MODELS = RANKS.findIndex((r) => r.name === 'models');
const MODEL_PATHS = either(RANKS[MODELS].paths);

const layerRules = RANKS.slice(1).map((rank, i) => {
  const index = i + 1;
  return {
    name: `layer-${rank.name}`,
    comment: `${rank.name} imports only its own rank and the ranks below it`,
    severity: 'error',
    from: { path: either(rank.paths), pathNot: index === MODELS ? NOT_PROGRAM : `${NOT_PROGRAM}|${MODEL_PATHS}` },
    to: {
      path: either(RANKS.slice(0, index).flatMap((r) => r.paths)),
      ...(index <= MODELS ? { pathNot: MODEL_PATHS } : {}),
    },
  };
});

module.exports = {
  forbidden: [
    {
      name: 'no-cycle',
      comment: 'no import cycles in the program',
      severity: 'error',
      from: { pathNot: NOT_PROGRAM },
      to: { circular: true, viaOnly: { pathNot: NOT_PROGRAM } },
    },
    ...layerRules,
    {
      name: 'layer-unranked',
      comment: 'every module of the program belongs to a rank: add a new folder to RANKS',
      severity: 'error',
      from: { pathNot: NOT_PROGRAM },
      to: { path: '^src/', pathNot: either(RANKS.flatMap((r) => r.paths)) },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: 'node_modules' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.app.json' },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js'] },
  },
};
