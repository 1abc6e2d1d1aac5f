// Demonstration page: one button for each native command of the app, and
// one that opens a second window. Everything reaches the app through the
// shell's global page-API object; when the shell does not add it, this
// module stops at its first statement and the buttons do nothing.
const { invoke } = window.__BRENVIK__.core;
const { BrenvikWindow } = window.__BRENVIK__.window;

// Defaults used when the text field was empty when the page loaded.
const DEFAULT_SITE = "https://www.wikipedia.org/";
const DEFAULT_DOWNLOAD =
  "https://dl-proxy.example.net/releases/brenvik/v2.10.1/Brenvik_2.10.1_x64-setup.exe";
const BRENVIK_HOME = "https://www.brenvik.example.org/";

// Read once, when the document has loaded.
let inputValue;
let resultEl;

// Writes an answer to the console and to the result line. Setting the text
// content turns a number into its digits and null into an empty line.
function show(result) {
  console.log("result", result);
  resultEl.textContent = result;
}

async function openUrl() {
  console.log("open url");
  await invoke("open_url", {
    url: inputValue || DEFAULT_SITE,
  });
}

// run_command: runs a shell command line and shows what it printed.
async function runCommand() {
  console.log("run command");
  const result = await invoke("run_command", {
    command: inputValue || "node -v",
  });
  show(result);
}

// download_file: with an empty savePath the app picks the user's download
// folder and the last segment of the address as the file name.
async function downloadFile() {
  console.log("download file");
  const result = await invoke("download_file", {
    url: inputValue || DEFAULT_DOWNLOAD,
    savePath: "",
    fileId: "1111",
  });
  show(result);
}

async function getExeDir() {
  console.log("get exe dir");
  const result = await invoke("get_exe_dir");
  show(result);
}

async function getEnvVar() {
  console.log("get env var");
  const result = await invoke("get_env_var", {
    name: inputValue || "PATH",
  });
  show(result);
}

async function findPort() {
  console.log("find port");
  const result = await invoke("find_port");
  show(result);
}

// Opens a second window with a web view of its own; the two one-time
// listeners only report how its creation went.
function openUrlNew() {
  console.log("open url new");
  const win = new BrenvikWindow("my-label", {
    url: inputValue || BRENVIK_HOME,
    center: true,
    width: 800,
    height: 400,
    focus: true,
    title: "Brenvik Window",
  });
  win.once("brenvik://created", () => {
    console.log("new webview created");
  });
  win.once("brenvik://error", (e) => {
    console.log("new webview error", e);
  });
}

// The field is read and the handlers attached once the document is parsed.
window.addEventListener("DOMContentLoaded", () => {
  inputValue = document.querySelector("#inputValue").value;
  resultEl = document.querySelector("#result");
  document.querySelector("#openUrl").addEventListener("click", openUrl);
  document.querySelector("#runCommand").addEventListener("click", runCommand);
  document.querySelector("#downloadFile").addEventListener("click", downloadFile);
  document.querySelector("#getExeDir").addEventListener("click", getExeDir);
  document.querySelector("#getEnvVar").addEventListener("click", getEnvVar);
  document.querySelector("#findPort").addEventListener("click", findPort);
  document.querySelector("#openUrlNew").addEventListener("click", openUrlNew);
});
