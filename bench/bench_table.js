'use strict';
// One row per headline figure, appended as a JSON line to the file named by
// ORVANE_BENCH_TABLE, so that `npm run bench` can print every benchmark's
// figures in one table. Without the variable nothing is written.
//   row({ benchmark, figure, value, unit, reference, target, met })
// met: true or false against the target, null where there is no target.
// figureText(value, unit) writes a value as the C++ side's figure_text does.
const fs = require('node:fs');

function row({ benchmark, figure, value, unit = '', reference = '', target = '', met = null }) {
  const file = process.env.ORVANE_BENCH_TABLE;
  if (!file) return;
  const line = {
    benchmark: String(benchmark),
    figure: String(figure),
    value: Number.isFinite(value) ? value : null,
    unit: String(unit),
    reference: String(reference),
    target: String(target),
    met: typeof met === 'boolean' ? met : null,
  };
  // One write per row in append mode, so rows from processes that run at
  // the same time do not interleave.
  fs.appendFileSync(file, `${JSON.stringify(line)}\n`);
}

// A value for the reference and target texts: three significant digits
// without an exponent, then the unit ("0.0812 %", "43.2 us").
function figureText(value, unit = '') {
  const size = Math.abs(value);
  const digits =
    size >= 100 ? value.toFixed(0) : size >= 10 ? value.toFixed(1) : size >= 1 ? value.toFixed(2) : String(Number(value.toPrecision(3)));
  return unit ? `${digits} ${unit}` : digits;
}

module.exports = { figureText, row };
