"use strict";
// Installs the packages of a test folder's package-lock.json into `where` with `npm ci`, unless
// the install there was made from this very lock, and gives its node_modules folder.

const childProcess = require("child_process");
const fs = require("fs");
const path = require("path");

function installFromLock(folder, where) {
    const dir = path.resolve(where);
    const lock = fs.readFileSync(path.join(folder, "package-lock.json"));
    const modules = path.join(dir, "node_modules");
    const stamp = path.join(modules, ".tolvex-installed-lock");
    if (!fs.existsSync(stamp) || !fs.readFileSync(stamp).equals(lock)) {
        fs.mkdirSync(dir, { recursive: true });
        fs.copyFileSync(path.join(folder, "package.json"), path.join(dir, "package.json"));
        fs.writeFileSync(path.join(dir, "package-lock.json"), lock);
        childProcess.execFileSync("npm", ["ci", "--no-audit", "--no-fund", "--ignore-scripts"], {
            cwd: dir,
            stdio: ["ignore", "inherit", "inherit"],
        });
        fs.writeFileSync(stamp, lock);
    }
    return modules;
}

module.exports = { installFromLock };
