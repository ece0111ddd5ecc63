// The page's first frame is in its HTML. The app, its stylesheets and its shared modules load
// after that frame has painted: imported statically they would hold back the first paint until all
// of them had arrived and run.
void import('./app');
