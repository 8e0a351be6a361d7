// Report screens and their charts. Entry point of /reports.js, loaded by
// index.html after Chart.js and before /app.js; it publishes the Reports
// view as window.KestaReports.view, which the application's registry reads
// when the view is opened (one copy of each module per page: shared code
// comes through backend.js, fields.js and datatable.js only).

import view from "./reports/view.js";

window.KestaReports = { view };
