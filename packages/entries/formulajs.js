module.exports = require("@formulajs/formulajs");
