// Stands in for Node modules that a library only touches inside try/catch (streams).
module.exports = {};
