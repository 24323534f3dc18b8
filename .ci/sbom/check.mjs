// Validates an SBOM with the CycloneDX library's strict JSON validator for
// CycloneDX 1.6 and with cdxgen's cdx-validate, which must find it schema- and
// deep-valid with no automatable CRA or SCVS control failing but SCVS-2.4 (an
// unsigned BOM: signing needs a key that a person holds). Then prints its
// components, "name version" a line, sorted, for the caller to compare with
// what the package's notices name.
//   node .ci/sbom/check.mjs PACKAGE.cdx.json
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Spec, Validation } from '@cyclonedx/cyclonedx-library'

const [path] = process.argv.slice(2)
if (!path) {
  console.error('usage: node check.mjs PACKAGE.cdx.json')
  process.exit(2)
}
const text = readFileSync(path, 'utf8')
const validator = new Validation.JsonStrictValidator(Spec.Version.v1dot6)
const errors = await validator.validate(text)
if (errors !== null) {
  console.error(`${path}: not a valid CycloneDX 1.6 document:`)
  console.error(JSON.stringify(errors, null, 2))
  process.exit(1)
}

const waived = new Set(['SCVS-2.4'])
const work = mkdtempSync(join(tmpdir(), 'cdx-validate-'))
let report
try {
  const validate = join(dirname(fileURLToPath(import.meta.url)), 'node_modules', '.bin', 'cdx-validate')
  const reportFile = join(work, 'report.json')
  try {
    execFileSync(validate, ['-i', path, '-r', 'json', '-o', reportFile], { stdio: 'ignore' })
  } catch (error) {
    // It exits 3 when a control fails; the report says which.
    if (error.status !== 3) throw error
  }
  report = JSON.parse(readFileSync(reportFile, 'utf8'))
} finally {
  rmSync(work, { recursive: true, force: true })
}
const failing = report.findings.filter(
  (f) => f.status === 'fail' && f.automatable && !waived.has(f.ruleId)
)
const { pass, fail, manual } = report.summary
console.error(
  `${path}: cdx-validate: schema ${report.schemaValid ? 'valid' : 'invalid'}, deep ` +
    `${report.deepValid ? 'valid' : 'invalid'}, ${pass} controls pass, ${fail} fail ` +
    `(${[...waived].join(', ')} waived), ${manual} for manual review`
)
if (!report.schemaValid || !report.deepValid || failing.length) {
  for (const f of failing) console.error(`  ${f.ruleId} (${f.severity}): ${f.message}`)
  process.exit(1)
}

const bom = JSON.parse(text)
const lines = (bom.components ?? []).map((c) => `${c.name} ${c.version}`).sort()
for (const line of lines) console.log(line)
