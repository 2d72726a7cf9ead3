// The direction of the page's folders (tools/format/page-layers checks it in the lint step):
//   top     app/ and main.tsx: the root composition, which puts the features together
//   middle  the feature folders (account/, conversation/, settings/, ...), which may use
//           one another
//   bottom  shell/ (the bridge to the native program) and kit/ (the shared components)
// An import goes down or sideways within a layer, never up.
module.exports = {
  forbidden: [
    {
      name: "bottom-imports-above",
      comment: "shell/ and kit/ are the bottom layer: they import no feature folder and not the root composition",
      severity: "error",
      from: { path: "^src/(shell|kit)/" },
      to: { path: "^src/", pathNot: "^src/(shell|kit)/" },
    },
    {
      name: "feature-imports-root",
      comment: "only the root composition itself imports app/ or main.tsx",
      severity: "error",
      from: { path: "^src/[^/]+/", pathNot: "^src/(app|shell|kit)/" },
      to: { path: "^src/(app/|main\\.tsx$)" },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    // Imports of types only count: they tie the folders together just the same.
    tsPreCompilationDeps: true,
    enhancedResolveOptions: { extensions: [".ts", ".tsx", ".js", ".jsx", ".json"] },
  },
};
