// Fills the page the way a client-rendered application does: a little work before `load`.
(function () {
  "use strict";
  var cards = [["Pedidos hoy", "128"], ["Pendientes", "17"], ["Clientes activos", "2.431"], ["Facturado", "48.920 EUR"]];
  var section = document.getElementById("inicio");
  cards.forEach(function (card) {
    var el = document.createElement("div");
    el.className = "card";
    el.innerHTML = "<h3></h3><div class=\"value\"></div>";
    el.querySelector("h3").textContent = card[0];
    el.querySelector(".value").textContent = card[1];
    section.appendChild(el);
  });
  var states = ["Enviado", "Preparando", "Entregado", "Pendiente"];
  var names = ["Ferreteria Ruiz", "Panaderia Sol", "Talleres Norte", "Libreria Lado", "Frutas Vega"];
  var body = document.getElementById("rows");
  var html = "";
  for (var i = 0; i < 40; i++) {
    html += "<tr><td>2024-05-" + String(1 + (i % 28)).padStart(2, "0") + "</td><td>" +
      names[i % names.length] + "</td><td>T-" + (10400 + i) + "</td><td><span class=\"state\">" +
      states[i % states.length] + "</span></td><td>" + (i * 37.5 + 12).toFixed(2) + " EUR</td></tr>";
  }
  body.innerHTML = html;
})();
