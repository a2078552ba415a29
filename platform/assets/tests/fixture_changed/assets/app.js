const app = document.getElementById("app");
app.textContent = "bonjour — ça va ?";
//# sourceMappingURL=app.js.map
