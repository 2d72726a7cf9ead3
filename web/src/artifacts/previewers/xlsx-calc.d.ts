declare module "xlsx-calc" {
  import type { WorkBook } from "@e965/xlsx";
  /** Computes every formula cell of the workbook in place. */
  export default function calculate(
    workbook: Pick<WorkBook, "SheetNames" | "Sheets" | "Workbook">,
    options?: { continue_after_error?: boolean; log_error?: boolean },
  ): void;
}
