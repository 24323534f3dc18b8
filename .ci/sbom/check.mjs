// Validates an SBOM with the CycloneDX library's strict JSON validator for
// CycloneDX 1.6, then prints its components, "name version" a line, sorted,
// for the caller to compare with what the package's notices name.
//   node .ci/sbom/check.mjs PACKAGE.cdx.json
import { readFileSync } from 'node:fs'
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
const bom = JSON.parse(text)
const lines = (bom.components ?? []).map((c) => `${c.name} ${c.version}`).sort()
for (const line of lines) console.log(line)
