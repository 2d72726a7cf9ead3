import "./shell/styles.css";
import { startPage } from "./app/start";

await startPage(document);
