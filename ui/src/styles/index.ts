// The main page's style sheet, loaded with the page.
import './main.css';
