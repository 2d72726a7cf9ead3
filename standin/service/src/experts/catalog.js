// The expert catalogue of the stand-in and the Skills its packages carry. A scenario
// picks one catalogue, so tests can move between catalogues the way the real service
// changes its own: `base`, `bump` (one expert's version and Skill changed), `conflict`
// (two experts ship different Skills of one name), `removal` (one expert gone), `empty`
// and `broken` (an answer that is not a catalogue).

// Skill contents by name and revision. Every file is UTF-8 text.
const SKILLS = {
  'pdf@1': {
    name: 'pdf',
    description: 'Reads, fills and writes PDF documents.',
    body: '# PDF\n\nUse `scripts/fill.py` to fill forms.\n',
    files: { 'scripts/fill.py': 'print("fill")\n', 'reference/forms.md': '# Forms\n' },
  },
  'pdf@2': {
    name: 'pdf',
    description: 'Reads, fills and writes PDF documents (revised).',
    body: '# PDF\n\nRevised instructions.\n',
    files: { 'scripts/fill.py': 'print("fill v2")\n' },
  },
  'xlsx@1': {
    name: 'xlsx',
    description: 'Builds spreadsheets with formulas and charts.',
    body: '# Spreadsheets\n',
    files: { 'reference/formulas.md': '# Formulas\n' },
  },
  'xlsx@2': {
    name: 'xlsx',
    description: 'Builds spreadsheets with formulas, charts and pivot tables.',
    body: '# Spreadsheets\n\nPivot tables too.\n',
    files: { 'reference/formulas.md': '# Formulas\n', 'reference/pivots.md': '# Pivots\n' },
  },
  'pptx@1': {
    name: 'pptx',
    description: 'Designs slide decks.',
    body: '# Slides\n',
    files: { 'themes/default.json': '{"font":"Noto Sans CJK SC"}\n' },
    // Packed inside a top folder named after the Skill.
    folder: 'pptx',
  },
};

export function skillDefinition(revision, name) {
  return SKILLS[`${name}@${revision}`] ?? null;
}

function expert(id, name, version, displayName, skills, extra = {}) {
  return {
    id,
    name,
    version,
    display_name: displayName,
    description: `${displayName}：样例专家`,
    role_instructions: `你是${displayName}。`,
    icon_url: '',
    tags: ['样例'],
    prompt_examples: [`请${displayName}帮我开始。`],
    skills,
    ...extra,
  };
}

const BASE = [
  expert(1, 'pdf-assistant', '1.0.0', 'PDF 助手', ['pdf@1']),
  expert(2, 'data-analyst', '1.0.0', '数据分析专员', ['xlsx@1', 'pdf@1'], { icon: true }),
  expert(3, 'ppt-designer', '1.0.0', 'PPT设计师', ['pptx@1'], { icon: true }),
];

// Experts with an icon; the icon is served by this service under /experts/icons/.
export const ICON_NAMES = BASE.filter((e) => e.icon).map((e) => e.name);

export function iconUrl(origin, name) {
  return `${origin}/experts/icons/${name}.png`;
}

const SCENARIOS = {
  base: BASE,
  bump: BASE.map((e) => (e.name === 'data-analyst' ? { ...e, version: '1.1.0', skills: ['xlsx@2', 'pdf@1'] } : e)),
  conflict: BASE.map((e) => (e.name === 'data-analyst' ? { ...e, version: '2.0.0', skills: ['xlsx@1', 'pdf@2'] } : e)),
  removal: BASE.filter((e) => e.name !== 'ppt-designer'),
  empty: [],
  broken: null,
};

export const SCENARIO_NAMES = Object.keys(SCENARIOS);

export function packageUrl(origin, reference) {
  const [name, revision] = reference.split('@');
  return `${origin}/skills/${revision}/${name}.zip`;
}

// The `/experts` answer of a scenario, in the service's shape.
export function catalogueAnswer(scenario, origin) {
  const experts = SCENARIOS[scenario];
  if (experts === null) return ['not', 'a', 'catalogue'];
  return {
    experts: experts.map(({ skills, icon, ...entry }) => ({
      ...entry,
      icon_url: icon ? iconUrl(origin, entry.name) : entry.icon_url,
      skill_package_urls: skills.map((reference) => packageUrl(origin, reference)),
    })),
  };
}
