// Stands in for the web app until the front end is built: shows the window's route.
const root = document.getElementById("root");
const title = document.createElement("h1");
title.textContent = "Vellomar Pro";
const route = document.createElement("p");
const show = () => {
  route.textContent = location.hash || "#/";
};
window.addEventListener("hashchange", show);
show();
root.append(title, route);
