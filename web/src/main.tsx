import "./shell/styles.css";
import { startPage } from "./shell/start";

await startPage(document);
