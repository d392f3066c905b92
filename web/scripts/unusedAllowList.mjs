// The exports and files of src/ that have no caller in the program yet and
// may stay so for now, read by checkUnused.mjs. Most were built ahead for
// an open issue that will wire them up; the comment above each group is that
// issue's title. When the issue lands, the check fails until its entries
// are taken off, so the list only shrinks. Nothing else belongs here: a
// test seam is tagged /** @internal test seam */ at its definition, an
// export used only in its own file loses its `export`, dead code goes. The
// last group is the exception, and must not grow: pieces that were built
// and tested but that nothing reaches yet and no open issue takes up; each
// waits for a decision (a caller, or removal).
//
// Each entry: { file, exports: [names] } or { file, wholeFile: true }.
export const allowList = [
  // "The reader: reflowed and dark bodies, phone links, „Ablegen“, category chips, the body menu, translating a selection, the renewal banner, Microsoft 365 server rules, line icons"
  { file: 'src/ui/icons.tsx', exports: ['ICONS', 'BrandMark'] },

  // "PST import, the archive-file box and the migration wizard"
  { file: 'src/mailtext/mbox.ts', exports: ['isMbox', 'splitMbox'] },

  // "Calendar, contact and task move, and the EU mailbox move"

  // "DAV client, CalDAV calendar, CardDAV address book, DAV accounts and the connection settings"
  { file: 'src/calendar/model/icsCodec.ts', exports: ['parseIcs'] },

  // "Public booking page and booking embed script"
  { file: 'src/booking/model/prices.ts', exports: ['durationIndex'] },

  // No open issue yet: built pieces without a way in (named in the closing note)
  { file: 'src/attachments/attachments.ts', exports: ['base64Size', 'mentionsAttachment'] },
  { file: 'src/compose/links.ts', exports: ['linkTargetFor'] },
  { file: 'src/core/companyPolicy.ts', exports: ['usePolicySettled'] },
  { file: 'src/core/outsideLinks.ts', exports: ['takeOpenedFiles', 'openedFilesKind'] },
  { file: 'src/ui/menuEntries.ts', exports: ['entryIf'] },
  { file: 'src/core/settingsIndex.ts', exports: ['settingsParamTarget'] },
  { file: 'src/feedback/survey.ts', exports: ['susScore', 'susGrade'] },
  { file: 'src/mail/listLogic.ts', exports: ['toggleIds'] },
  { file: 'src/mail/reader/tracking.ts', exports: ['stripTrackingPixels'] },
  { file: 'src/store/searchQuery.ts', exports: ['widenDateWindow', 'dateToEpochSeconds'] },
  { file: 'src/backends/graph/presence.ts', wholeFile: true },
];
